#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <variant>

namespace tavik {

// One entry of the go-to palette: what choosing it does, what its row shows, and its rank.
struct PaletteItem {
    // What choosing the entry does: open a catalogue site, or go to a remote folder path.
    class Kind {
    public:
        static Kind site(const QUuid& id) { return Kind(id); }
        static Kind pinnedPath(const QString& path) { return Kind(path); }

        bool isSite() const { return std::holds_alternative<QUuid>(m_payload); }
        bool isPinnedPath() const { return std::holds_alternative<QString>(m_payload); }
        // The payload of the case; empty for the other case.
        QUuid siteID() const { return isSite() ? std::get<QUuid>(m_payload) : QUuid(); }
        QString path() const { return isPinnedPath() ? std::get<QString>(m_payload) : QString(); }

        bool operator==(const Kind&) const = default;

    private:
        explicit Kind(std::variant<QUuid, QString> payload) : m_payload(std::move(payload)) {}
        std::variant<QUuid, QString> m_payload;
    };

    QString id;
    Kind kind = Kind::pinnedPath({});
    QString title;
    QString subtitle;
    QString symbol;
    std::int64_t score = 0;

    bool operator==(const PaletteItem&) const = default;
};

} // namespace tavik
