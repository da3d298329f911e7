#include "Tavik/Features/Files/DiffIndex.h"

#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Features/Files/DiffRules.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavik {

namespace {

// The rules never read the name: leaving it out spares a string copy per entry.
FileFacts facts(const FileNode& node)
{
    return FileFacts{QString(), node.isDirectory(), node.size(), node.modified()};
}

// Nodes below (and with) this one, as far as they are loaded: room for the map, taken once.
qsizetype loadedCount(const FileNode& node)
{
    qsizetype count = 1;
    for (const auto& child : node.children())
        count += loadedCount(*child);
    return count;
}

// Where each of a folder's child names is found, the later of two equal names winning: an
// open-addressing table of positions sized once, probed with a cheap hash of the UTF-16 units.
class NameTable {
public:
    explicit NameTable(const std::vector<QString>& names) : m_names(names)
    {
        std::size_t capacity = 16;
        while (capacity < names.size() * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, -1);
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::size_t slot = hash(names[i]) & m_mask;
            while (m_slots[slot] >= 0 && names[static_cast<std::size_t>(m_slots[slot])] != names[i])
                slot = (slot + 1) & m_mask;
            if (m_slots[slot] >= 0)
                m_equivalentNames = true;
            m_slots[slot] = static_cast<std::int32_t>(i);
        }
    }

    // The position of the name, or -1.
    qsizetype find(const QString& name) const
    {
        std::size_t slot = hash(name) & m_mask;
        while (m_slots[slot] >= 0) {
            if (m_names[static_cast<std::size_t>(m_slots[slot])] == name)
                return m_slots[slot];
            slot = (slot + 1) & m_mask;
        }
        return -1;
    }
    bool hasEquivalentNames() const { return m_equivalentNames; }

private:
    static std::size_t hash(const QString& name)
    {
        // FNV-1a over the code units, then mixed so that the low bits depend on all of them.
        std::uint64_t h = 14695981039346656037ull;
        const auto* units = reinterpret_cast<const char16_t*>(name.constData());
        for (qsizetype i = 0, n = name.size(); i < n; ++i)
            h = (h ^ units[i]) * 1099511628211ull;
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }

    const std::vector<QString>& m_names;
    // Positions as 32 bits keep the table of a folder of 100,000 entries within 1 MiB.
    std::vector<std::int32_t> m_slots;
    std::size_t m_mask = 0;
    bool m_equivalentNames = false;
};

// Pairs two nodes (either may be absent), stores the answer of every pair below the roots and
// returns the pair's own answer. The prefix is built from Form-C names, so it is a Form-C key
// ("/" never composes with what follows it). Each child's name is normalised once and hashed
// once on each side; the only allocation per entry is its key in the map.
class Walk {
public:
    explicit Walk(DiffIndex::Statuses& into) : m_into(into) {}

    DiffStatus pair(const FileNode* local, const FileNode* remote, const QString& prefix)
    {
        DiffStatus status;
        if (local && remote && local->isDirectory() && remote->isDirectory())
            status = pairFolders(*local, *remote, prefix);
        else
            status = DiffRules::compare(local ? std::optional(facts(*local)) : std::nullopt,
                                        remote ? std::optional(facts(*remote)) : std::nullopt);
        if (!prefix.isEmpty())
            m_into.insert(prefix, status);
        return status;
    }

private:
    DiffStatus pairFolders(const FileNode& local, const FileNode& remote, const QString& prefix)
    {
        const auto& remoteChildren = remote.children();
        const qsizetype remoteCount = remoteChildren.size();
        // Form-C names of the remote children, and where each name is found: the later of two
        // equivalent names is the one kept.
        std::vector<QString> remoteKeys;
        remoteKeys.reserve(static_cast<std::size_t>(remoteCount));
        for (const auto& child : remoteChildren)
            remoteKeys.push_back(CanonicalText::nfc(child->name()));
        const NameTable remoteByName(remoteKeys);
        // Whether a local child carries the name found at each remote position.
        std::vector<char> seen(static_cast<std::size_t>(remoteCount), 0);
        DiffRules::RollUp rollUp;
        for (const auto& child : local.children()) {
            const QString key = CanonicalText::nfc(child->name());
            const FileNode* partner = nullptr;
            if (const qsizetype found = remoteByName.find(key); found >= 0) {
                seen[static_cast<std::size_t>(found)] = 1;
                partner = remoteChildren[found].get();
            }
            rollUp.add(pair(child.get(), partner, childPath(prefix, key)));
        }
        for (qsizetype i = 0; i < remoteCount; ++i) {
            // With equivalent names among the remote children, only one position of each name is
            // marked: look the name up again to find it.
            const qsizetype at = remoteByName.hasEquivalentNames() ? remoteByName.find(remoteKeys[i]) : i;
            if (seen[static_cast<std::size_t>(at)])
                continue;
            rollUp.add(pair(nullptr, remoteChildren[i].get(), childPath(prefix, remoteKeys[i])));
        }
        return rollUp.result(local.didLoad() && remote.didLoad());
    }

    static QString childPath(const QString& prefix, const QString& name)
    {
        if (prefix.isEmpty())
            return name;
        // One allocation: appending to an empty string would share the prefix and grow later.
        QString path(prefix.size() + 1 + name.size(), Qt::Uninitialized);
        QChar* out = path.data();
        std::copy_n(prefix.constData(), prefix.size(), out);
        out[prefix.size()] = u'/';
        std::copy_n(name.constData(), name.size(), out + prefix.size() + 1);
        return path;
    }

    DiffIndex::Statuses& m_into;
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
    statuses.reserve(loadedCount(*localRoot) + loadedCount(*remoteRoot));
    Walk(statuses).pair(localRoot.get(), remoteRoot.get(), QString());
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
