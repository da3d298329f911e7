#include "Tavik/Features/Files/DiffIndex.h"

#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Features/Files/DiffRules.h"

namespace tavik {

namespace {

FileFacts facts(const FileNode& node)
{
    return FileFacts{node.name(), node.isDirectory(), node.size(), node.modified()};
}

QString childPath(const QString& prefix, const QString& name)
{
    return prefix.isEmpty() ? name : prefix + u'/' + name;
}

// Pairs two nodes (either may be absent), stores the answer of every pair below the roots and
// returns the pair's own answer. The prefix is built from Form-C names, so it is a Form-C key
// ("/" never composes with what follows it).
DiffStatus walk(const FileNode* local, const FileNode* remote, const QString& prefix,
                DiffIndex::Statuses& into)
{
    DiffStatus status;
    if (local && remote && local->isDirectory() && remote->isDirectory()) {
        QHash<QString, const FileNode*> remoteByName;
        remoteByName.reserve(remote->children().size());
        for (const auto& child : remote->children())
            remoteByName.insert(CanonicalText::nfc(child->name()), child.get());
        QSet<QString> seen;
        seen.reserve(local->children().size());
        QList<DiffStatus> childStatuses;
        for (const auto& child : local->children()) {
            const QString key = CanonicalText::nfc(child->name());
            seen.insert(key);
            childStatuses.append(
                walk(child.get(), remoteByName.value(key, nullptr), childPath(prefix, key), into));
        }
        for (const auto& child : remote->children()) {
            const QString key = CanonicalText::nfc(child->name());
            if (seen.contains(key))
                continue;
            childStatuses.append(walk(nullptr, child.get(), childPath(prefix, key), into));
        }
        status = DiffRules::rollUp(childStatuses, local->didLoad() && remote->didLoad());
    } else {
        status = DiffRules::compare(local ? std::optional(facts(*local)) : std::nullopt,
                                    remote ? std::optional(facts(*remote)) : std::nullopt);
    }
    if (!prefix.isEmpty())
        into.insert(prefix, status);
    return status;
}

} // namespace

void DiffIndex::setEnabled(bool enabled)
{
    if (m_isEnabled == enabled)
        return;
    m_isEnabled = enabled;
    emit isEnabledChanged();
}

void DiffIndex::setFollowsOtherPane(bool follows)
{
    if (m_followsOtherPane == follows)
        return;
    m_followsOtherPane = follows;
    emit followsOtherPaneChanged();
}

void DiffIndex::setStatuses(Statuses statuses)
{
    if (m_statuses == statuses)
        return;
    m_statuses = std::move(statuses);
    emit statusesChanged();
}

void DiffIndex::rebuild(const FileTreeModel& local, const FileTreeModel& remote)
{
    if (!m_isEnabled || local.roots().isEmpty() || remote.roots().isEmpty()) {
        setStatuses({});
        return;
    }
    const FileNodePtr& localRoot = local.roots().first();
    const FileNodePtr& remoteRoot = remote.roots().first();
    m_localBase = localRoot->path();
    m_remoteBase = remoteRoot->path();
    Statuses statuses;
    walk(localRoot.get(), remoteRoot.get(), QString(), statuses);
    setStatuses(std::move(statuses));
}

std::optional<QString> DiffIndex::relativePath(const QString& path, FileTreeModel::Source side) const
{
    const QString& base = side == FileTreeModel::Source::local ? m_localBase : m_remoteBase;
    if (base.isEmpty())
        return std::nullopt;
    const QString normalBase = CanonicalText::nfc(base);
    const QString normalPath = CanonicalText::nfc(path);
    if (normalPath == normalBase)
        return QString();
    const QString prefix = normalBase.endsWith(u'/') ? normalBase : normalBase + u'/';
    if (normalPath.startsWith(prefix))
        return normalPath.mid(prefix.size());
    return std::nullopt;
}

DiffStatus DiffIndex::status(const QString& relativePath) const
{
    if (!m_isEnabled || m_statuses.isEmpty())
        return DiffStatus::unknown;
    return m_statuses.value(CanonicalText::nfc(relativePath), DiffStatus::unknown);
}

} // namespace tavik
