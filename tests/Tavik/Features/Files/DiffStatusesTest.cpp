#include "TreeTestSupport.h"

#include "Tavik/Features/Files/CanonicalText.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/DiffRules.h"
#include "Tavik/Features/Files/DiffStatuses.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include <random>

using namespace tavik;

namespace {

using Entry = DiffStatuses::Entry;

// Answers put in through their parents, each path a list of names.
DiffStatuses statusesOf(const std::vector<std::pair<QStringList, DiffStatus>>& answers)
{
    DiffStatuses statuses;
    QHash<QString, Entry> entries;
    for (const auto& [names, status] : answers) {
        Entry parent = DiffStatuses::root;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString path = names.mid(0, i + 1).join(u'/');
            if (!entries.contains(path))
                entries.insert(path, statuses.entry(parent, names[i], DiffStatuses::nameHash(names[i])));
            parent = entries.value(path);
        }
        statuses.setStatus(parent, status);
    }
    return statuses;
}

QHash<QString, DiffStatus> asMap(const DiffStatuses& statuses)
{
    QHash<QString, DiffStatus> map;
    statuses.forEach([&](const QString& path, DiffStatus status) { map.insert(path, status); });
    return map;
}

} // namespace

TEST(DiffStatuses, AnswersByPathWhicheverOrderTheyCameIn)
{
    using S = DiffStatus;
    const auto statuses = statusesOf({{{"a"}, S::differs},
                                      {{"a", "b"}, S::same},
                                      {{"a", "c"}, S::onlyLocal},
                                      {{"d"}, S::remoteNewer},
                                      {{"a", "b", "e"}, S::unknown}});
    struct Case {
        QString path;
        std::optional<DiffStatus> expected;
    };
    for (const Case& c : {Case{"a", S::differs}, Case{"a/b", S::same}, Case{"a/c", S::onlyLocal},
                          Case{"d", S::remoteNewer}, Case{"a/b/e", S::unknown}, Case{"", std::nullopt},
                          Case{"b", std::nullopt}, Case{"a/", std::nullopt}, Case{"/a", std::nullopt},
                          Case{"a/b/e/f", std::nullopt}, Case{"d/x", std::nullopt}, Case{"A", std::nullopt}})
        EXPECT_EQ(statuses.find(c.path), c.expected) << c.path.toStdString();
    EXPECT_EQ(statuses.size(), 5);

    // The same answers in another order are the same answers; one answer or one path more, less
    // or different is not.
    const auto reordered = statusesOf({{{"d"}, S::remoteNewer},
                                       {{"a", "c"}, S::onlyLocal},
                                       {{"a", "b", "e"}, S::unknown},
                                       {{"a", "b"}, S::same},
                                       {{"a"}, S::differs}});
    EXPECT_TRUE(statuses == reordered);
    EXPECT_TRUE(reordered == statuses);
    const auto otherAnswer = statusesOf({{{"a"}, S::differs},
                                         {{"a", "b"}, S::same},
                                         {{"a", "c"}, S::onlyRemote},
                                         {{"d"}, S::remoteNewer},
                                         {{"a", "b", "e"}, S::unknown}});
    EXPECT_FALSE(statuses == otherAnswer);
    const auto otherPath = statusesOf({{{"a"}, S::differs},
                                       {{"a", "b"}, S::same},
                                       {{"a", "c"}, S::onlyLocal},
                                       {{"d"}, S::remoteNewer},
                                       {{"a", "c", "e"}, S::unknown}});
    EXPECT_FALSE(statuses == otherPath);
    EXPECT_FALSE(statuses == statusesOf({{{"a"}, S::differs}}));
    EXPECT_TRUE(DiffStatuses() == DiffStatuses());
    EXPECT_TRUE(DiffStatuses().isEmpty());
}

TEST(DiffStatuses, AFolderTakesAnyNumberOfNamesWithoutRoomMadeFirst)
{
    DiffStatuses statuses;
    const Entry folder = statuses.entry(DiffStatuses::root, u"folder", DiffStatuses::nameHash(u"folder"));
    statuses.makeRoom(folder, 2); // far too little: the table grows as names come
    for (int i = 0; i < 5000; ++i) {
        const QString name = QString::number(i);
        const Entry entry = statuses.entry(folder, name, DiffStatuses::nameHash(name));
        statuses.setStatus(entry, i % 2 ? DiffStatus::same : DiffStatus::differs);
        // Asking again finds the entry already there.
        ASSERT_EQ(statuses.entry(folder, name, DiffStatuses::nameHash(name)), entry);
    }
    EXPECT_EQ(statuses.size(), 5001);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(statuses.find("folder/" + QString::number(i)),
                  i % 2 ? DiffStatus::same : DiffStatus::differs);
    EXPECT_FALSE(statuses.contains("folder/5000"));
    // Long names and names of every length share the name store without overlapping.
    const QString longName(70000, u'x');
    statuses.entry(folder, longName, DiffStatuses::nameHash(longName));
    EXPECT_TRUE(statuses.contains("folder/" + longName));
    EXPECT_TRUE(statuses.contains("folder/4999"));
    EXPECT_FALSE(statuses.contains("folder/" + longName + "x"));
}

namespace {

const QDateTime treeTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// The comparison as a plain map from path to answer, built the obvious way: what the index must
// agree with.
DiffStatus plainWalk(const FileNode* local, const FileNode* remote, const QString& prefix,
                     QHash<QString, DiffStatus>& into)
{
    auto facts = [](const FileNode& node) {
        return FileFacts{node.name(), node.isDirectory(), node.size(), node.modified()};
    };
    auto childPath = [&](const QString& name) { return prefix.isEmpty() ? name : prefix + u'/' + name; };
    DiffStatus status;
    if (local && remote && local->isDirectory() && remote->isDirectory()) {
        QHash<QString, const FileNode*> remoteByName;
        for (const auto& child : remote->children())
            remoteByName.insert(CanonicalText::nfc(child->name()), child.get());
        QSet<QString> seen;
        QList<DiffStatus> children;
        for (const auto& child : local->children()) {
            const QString key = CanonicalText::nfc(child->name());
            seen.insert(key);
            children.append(plainWalk(child.get(), remoteByName.value(key, nullptr), childPath(key), into));
        }
        for (const auto& child : remote->children()) {
            const QString key = CanonicalText::nfc(child->name());
            if (!seen.contains(key))
                children.append(plainWalk(nullptr, child.get(), childPath(key), into));
        }
        status = DiffRules::rollUp(children, local->didLoad() && remote->didLoad());
    } else {
        status = DiffRules::compare(local ? std::optional(facts(*local)) : std::nullopt,
                                    remote ? std::optional(facts(*remote)) : std::nullopt);
    }
    if (!prefix.isEmpty())
        into.insert(prefix, status);
    return status;
}

// Random trees over a small pool of names, so that both sides share many of them: names equal
// only under canonical equivalence, names that differ in case, repeated names, files and folders
// under one name, folders listed or not, sizes and times that meet every rule.
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : m_random(seed) {}

    std::shared_ptr<FileTreeModel> tree(FileTreeModel::Source source, const QString& rootPath)
    {
        auto tree = std::make_shared<FileTreeModel>(source, nullptr);
        tree->setRoots({rootPath});
        fill(*tree->roots().first(), 0);
        return tree;
    }

private:
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(m_random); }

    void fill(FileNode& folder, int depth)
    {
        static const QStringList pool{
            "a",
            "b",
            "c.txt",
            "C.txt",
            "dir",
            QString::fromUtf8("\xC3\xA9"),  // é, one code point
            QString::fromUtf8("e\xCC\x81"), // é, base and mark
            QString::fromUtf8("r\xC3\xA9sum\xC3\xA9"),
            QString::fromUtf8("re\xCC\x81sume\xCC\x81"),
            QString::fromUtf8("\xED\x95\x9C"),                         // a Hangul syllable
            QString::fromUtf8("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"), // the same as jamo
            "a-rather-long-name-of-twenty-nine",
        };
        // Now and then a folder of many names of its own, so that tables grow past their room.
        const bool wide = pick(12) == 0;
        const int count = wide ? 40 + pick(40) : pick(depth == 0 ? 9 : 6);
        QList<FileNodePtr> children;
        for (int i = 0; i < count; ++i) {
            const QString name =
                wide && pick(2) ? "n" + QString::number(pick(60)) : pool[pick(int(pool.size()))];
            const bool isFolder = depth < 3 && pick(3) == 0;
            auto node = FileNode::make({folder.path() + u'/' + name, name, isFolder, depth + 1, false});
            node->setSize(pick(2));
            static const int offsets[] = {0, 1, 3, -3, 2};
            if (pick(6) != 0)
                node->setModified(treeTime.addSecs(offsets[pick(5)]));
            if (isFolder && pick(5) != 0)
                fill(*node, depth + 1);
            children.append(node);
        }
        folder.setChildren(std::move(children));
        folder.setDidLoad(pick(8) != 0);
    }

    std::mt19937 m_random;
};

} // namespace

TEST(DiffIndexAgainstPlainMap, GeneratedTreesGiveTheSameAnswersForEveryPath)
{
    int pairs = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        TreeMaker maker(seed);
        const auto local = maker.tree(FileTreeModel::Source::local, "/l");
        const auto remote = maker.tree(FileTreeModel::Source::remote, "/r");
        QHash<QString, DiffStatus> expected;
        plainWalk(local->roots().first().get(), remote->roots().first().get(), QString(), expected);

        DiffIndex index;
        index.setEnabled(true);
        index.rebuild(*local, *remote);
        const auto got = asMap(index.statuses());
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(index.statuses().size(), expected.size());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            ASSERT_EQ(got.value(it.key(), DiffStatus(-1)), it.value()) << it.key().toStdString();
            // Looked up by path, also in the other form of its names.
            ASSERT_EQ(index.status(it.key()), it.value()) << it.key().toStdString();
            ASSERT_EQ(index.status(it.key().normalized(QString::NormalizationForm_D)), it.value());
            ASSERT_EQ(index.status(it.key() + "/absent"), DiffStatus::unknown);
        }
        pairs += int(expected.size());

        // A rebuild from the same trees gives equal answers; from the trees swapped, the answers
        // of the plain map for them.
        DiffIndex again;
        again.setEnabled(true);
        again.rebuild(*local, *remote);
        ASSERT_TRUE(again.statuses() == index.statuses());
        QHash<QString, DiffStatus> swapped;
        plainWalk(remote->roots().first().get(), local->roots().first().get(), QString(), swapped);
        again.rebuild(*remote, *local);
        ASSERT_EQ(asMap(again.statuses()), swapped);
        ASSERT_EQ(again.statuses() == index.statuses(), swapped == expected);
    }
    // The trees are not all trivial.
    EXPECT_GT(pairs, 3000);
}
