#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace tavik {

// The temporary names (see temporaryName) one transport's transfers are writing right now, as the
// site's codec shows them, so that its listings leave them out: each is a file of its own still
// on its way to its name. A leftover of an earlier run is none of them, and shows. Names are
// compared without their folders: each carries a tail new for every transfer. Safe from any thread.
class TemporaryNamesInUse : public std::enable_shared_from_this<TemporaryNamesInUse> {
public:
    // A name in use from its making until it goes.
    class Hold {
    public:
        Hold() = default;
        Hold(std::shared_ptr<TemporaryNamesInUse> names, QString name);
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

    private:
        std::shared_ptr<TemporaryNamesInUse> m_names;
        QString m_name;
    };

    // The names in use at any moment from its making until it goes: a listing's ls may read a name
    // just before its transfer renames it.
    class Watch {
    public:
        explicit Watch(std::shared_ptr<TemporaryNamesInUse> names);
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();

        bool saw(const QString& name) const;

    private:
        friend class TemporaryNamesInUse;
        std::shared_ptr<TemporaryNamesInUse> m_names;
        QSet<QString> m_seen;
    };

    Hold hold(QString name) { return Hold(shared_from_this(), std::move(name)); }
    std::shared_ptr<Watch> watch() { return std::make_shared<Watch>(shared_from_this()); }

private:
    mutable std::mutex m_mutex;
    QHash<QString, int> m_inUse;
    std::vector<Watch*> m_watches;
};

} // namespace tavik
