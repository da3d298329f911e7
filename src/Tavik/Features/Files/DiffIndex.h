#pragma once

#include "Tavik/Features/Files/DiffStatus.h"
#include "Tavik/Features/Files/DiffStatuses.h"
#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Features/Files/FileTreeModel.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tavik {

// One session's comparison marks: a status per relative path below the two first roots, rebuilt
// from what both trees have loaded after every listing. It never lists, stats or reads anything.
class DiffIndex : public QObject {
    Q_OBJECT
public:
    using Statuses = DiffStatuses;

    DiffIndex() = default;

    bool isEnabled() const { return m_isEnabled; }
    void setEnabled(bool enabled);
    // Read by the session: while set, expanding a folder on one side reveals it on the other.
    bool followsOtherPane() const { return m_followsOtherPane; }
    void setFollowsOtherPane(bool follows);
    // Relative paths in Unicode Form C.
    const Statuses& statuses() const { return m_statuses; }

    void rebuild(const FileTreeModel& local, const FileTreeModel& remote);
    std::optional<QString> relativePath(const QString& path, FileTreeModel::Source side) const;
    DiffStatus status(const QString& relativePath) const;

signals:
    void isEnabledChanged();
    void followsOtherPaneChanged();
    void statusesChanged();

private:
    void setStatuses(Statuses statuses);

    bool m_isEnabled = false;
    bool m_followsOtherPane = false;
    Statuses m_statuses;
    QString m_localBase;
    QString m_remoteBase;
};

} // namespace tavik
