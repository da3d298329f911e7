#pragma once

#include <QString>
#include <QUuid>

namespace tavik {

// The catalogue node an inspector sheet edits: a site or a folder.
struct SiteInspectorTarget {
    enum class Kind { site, folder };
    Kind kind = Kind::site;
    QUuid nodeID;

    static SiteInspectorTarget site(const QUuid& id) { return {Kind::site, id}; }
    static SiteInspectorTarget folder(const QUuid& id) { return {Kind::folder, id}; }
    // "site-" or "folder-" and the upper-case UUID.
    QString id() const;
    bool operator==(const SiteInspectorTarget&) const = default;
};

} // namespace tavik
