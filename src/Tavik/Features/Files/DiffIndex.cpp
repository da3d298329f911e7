#include "Tavik/Features/Files/DiffIndex.h"

#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Features/Files/DiffRules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tavik {

namespace {

using Entry = DiffStatuses::Entry;

DiffRules::FactsView facts(const FileNode& node)
{
    return DiffRules::FactsView{node.isDirectory(), node.size(), &node.modified()};
}

// A child's name in Form C (the node's own text unless composing changes it) and its hash.
class Key {
public:
    void set(const QString& name)
    {
        if (CanonicalText::mayCompose(name)) {
            m_composed = name.normalized(QString::NormalizationForm_C);
            m_view = m_composed;
        } else {
            m_composed = QString();
            m_view = name;
        }
        m_hash = DiffStatuses::nameHash(m_view);
    }
    QStringView view() const { return m_view; }
    std::uint32_t hash() const { return m_hash; }

private:
    QString m_composed;
    QStringView m_view;
    std::uint32_t m_hash = 0;
};

// Pairs two nodes (either may be absent), stores the answer of every pair below the roots and
// returns the pair's own answer. Each child's name is normalised and hashed once; the answers
// themselves are the table that pairs names, so no path is built and no table of names of its
// own is made per folder.
class Walk {
public:
    explicit Walk(DiffStatuses& into) : m_into(into) {}

    DiffStatus pair(const FileNode* local, const FileNode* remote, Entry entry)
    {
        DiffStatus status;
        if (local && remote && local->isDirectory() && remote->isDirectory()) {
            status = pairFolders(*local, *remote, entry);
        } else {
            std::optional<DiffRules::FactsView> localFacts, remoteFacts;
            if (local)
                localFacts = facts(*local);
            if (remote)
                remoteFacts = facts(*remote);
            status = DiffRules::compare(localFacts ? &*localFacts : nullptr,
                                        remoteFacts ? &*remoteFacts : nullptr);
        }
        if (entry != DiffStatuses::root)
            m_into.setStatus(entry, status);
        return status;
    }

private:
    // Children are taken in groups: the table slots of a group's names are asked for before the
    // first of them is used, so their memory is fetched side by side rather than one by one.
    static constexpr qsizetype group = 16;

    // What the remote side put under one entry of the folder pair.
    struct Mark {
        qsizetype partner = -1; // the later remote child of that name
        bool seen = false;      // a local child carries the name
    };

    // Runs `use(index, key)` for every child, in order. The nodes two groups ahead and the names
    // one group ahead are asked for too: a tree's nodes and names lie scattered in memory.
    template <class Use> void eachKey(const QList<FileNodePtr>& children, Entry parent, Use&& use)
    {
        const qsizetype count = children.size();
        auto askForNodes = [&](qsizetype start) {
            for (qsizetype i = start, end = std::min(count, start + group); i < end; ++i) {
                const auto* node = reinterpret_cast<const char*>(children[i].get());
                __builtin_prefetch(node);
                __builtin_prefetch(node + 64);
            }
        };
        auto askForNames = [&](qsizetype start) {
            for (qsizetype i = start, end = std::min(count, start + group); i < end; ++i)
                __builtin_prefetch(children[i]->name().constData());
        };
        askForNodes(0);
        askForNodes(group);
        askForNames(0);
        std::array<Key, group> keys;
        for (qsizetype start = 0; start < count; start += group) {
            const qsizetype end = std::min(count, start + group);
            askForNodes(start + 2 * group);
            askForNames(start + group);
            for (qsizetype i = start; i < end; ++i) {
                Key& key = keys[static_cast<std::size_t>(i - start)];
                key.set(children[i]->name());
                m_into.prefetch(parent, key.hash());
            }
            for (qsizetype i = start; i < end; ++i)
                use(i, keys[static_cast<std::size_t>(i - start)]);
        }
    }

    DiffStatus pairFolders(const FileNode& local, const FileNode& remote, Entry parent)
    {
        const auto& remoteChildren = remote.children();
        // Entries made from here on belong to this folder pair. Entries it already has were made
        // by an earlier local child of an equivalent name, walked with the same partner.
        const auto first = static_cast<Entry>(m_into.size());
        // Usually most names are on both sides.
        m_into.makeRoom(parent,
                        static_cast<std::size_t>(std::max(remoteChildren.size(), local.children().size())));
        std::vector<Entry> remoteEntries;
        remoteEntries.reserve(static_cast<std::size_t>(remoteChildren.size()));
        std::vector<Mark> marks;
        marks.reserve(static_cast<std::size_t>(remoteChildren.size()));
        std::unordered_map<Entry, Mark> earlier;
        auto markOf = [&](Entry entry) -> Mark* {
            if (entry >= first)
                return entry - first < marks.size() ? &marks[entry - first] : nullptr;
            return &earlier[entry];
        };
        eachKey(remoteChildren, parent, [&](qsizetype i, const Key& key) {
            const Entry entry = m_into.entry(parent, key.view(), key.hash());
            if (entry >= first && entry - first == marks.size())
                marks.emplace_back();
            markOf(entry)->partner = i;
            remoteEntries.push_back(entry);
        });
        DiffRules::RollUp rollUp;
        const auto& localChildren = local.children();
        eachKey(localChildren, parent, [&](qsizetype i, const Key& key) {
            const Entry entry = m_into.entry(parent, key.view(), key.hash());
            const FileNode* partner = nullptr;
            if (Mark* mark = markOf(entry); mark && mark->partner >= 0) {
                mark->seen = true;
                partner = remoteChildren[mark->partner].get();
            }
            rollUp.add(pair(localChildren[i].get(), partner, entry));
        });
        for (qsizetype i = 0; i < remoteChildren.size(); ++i) {
            const Entry entry = remoteEntries[static_cast<std::size_t>(i)];
            if (markOf(entry)->seen)
                continue;
            rollUp.add(pair(nullptr, remoteChildren[i].get(), entry));
        }
        return rollUp.result(local.didLoad() && remote.didLoad());
    }

    DiffStatuses& m_into;
};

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
    Walk(statuses).pair(localRoot.get(), remoteRoot.get(), DiffStatuses::root);
    setStatuses(std::move(statuses));
}

std::optional<QString> DiffIndex::relativePath(const QString& path, FileTreeModel::Source side) const
{
    const QString& base = side == FileTreeModel::Source::local ? m_localBase : m_remoteBase;
    if (base.isEmpty())
        return std::nullopt;
    return CanonicalText::partBelow(base, path);
}

DiffStatus DiffIndex::status(const QString& relativePath) const
{
    if (!m_isEnabled || m_statuses.isEmpty())
        return DiffStatus::unknown;
    return m_statuses.find(CanonicalText::nfc(relativePath)).value_or(DiffStatus::unknown);
}

} // namespace tavik
