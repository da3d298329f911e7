#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QTypeInfo>
#include <cstdint>
#include <optional>

namespace tavik {

// One directory entry, remote (from a listing) or local (the file trees fill it themselves).
struct RemoteEntry {
    // What the entry is; a symbolic link carries its target as listed, when the listing showed one.
    class Kind {
    public:
        enum class Case { file, directory, symlink, other };

        static Kind file() { return Kind(Case::file, std::nullopt); }
        static Kind directory() { return Kind(Case::directory, std::nullopt); }
        static Kind symlink(std::optional<QString> target) { return Kind(Case::symlink, std::move(target)); }
        static Kind other() { return Kind(Case::other, std::nullopt); }

        Case type() const { return m_case; }
        bool isFile() const { return m_case == Case::file; }
        bool isDirectory() const { return m_case == Case::directory; }
        bool isSymlink() const { return m_case == Case::symlink; }
        bool isOther() const { return m_case == Case::other; }
        // The link's target; none for every other kind and for a link listed without one.
        const std::optional<QString>& target() const { return m_target; }

        bool operator==(const Kind&) const = default;

    private:
        Kind(Case c, std::optional<QString> target) : m_case(c), m_target(std::move(target)) {}
        Case m_case;
        std::optional<QString> m_target;
    };

    QString name;
    Kind kind = Kind::file();
    std::int64_t size = 0;
    std::optional<QDateTime> modified;
    QString permissions;
    // False when the listing may have shown the name otherwise than the server holds it (an ls
    // that prints "?" for bytes, a name broken at a line feed, two rows of one name): such an
    // entry is shown marked and never acted on, since its name could reach another file.
    bool exactName = true;

    // Identity within a folder listing.
    const QString& id() const { return name; }

    bool operator==(const RemoteEntry&) const = default;
};

size_t qHash(const RemoteEntry::Kind& kind, size_t seed = 0) noexcept;
size_t qHash(const RemoteEntry& entry, size_t seed = 0) noexcept;

} // namespace tavik

// Its members are Qt's shared texts and date, and standard optionals of them, none pointing into
// itself: an entry moves by its bytes, so the list of a big folder grows and shrinks by
// reallocation, in place where the allocator can, rather than entry by entry into a second array.
Q_DECLARE_TYPEINFO(tavik::RemoteEntry, Q_RELOCATABLE_TYPE);
