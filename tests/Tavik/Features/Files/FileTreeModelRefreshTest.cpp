// A folder listed again: what it holds while its listing comes, and the rows it keeps, whether the
// listing comes whole or in parts.
#include "TreeTestSupport.h"

#include "Tavik/Transport/TransportError.h"

#include <gtest/gtest.h>

#include <QPromise>

#include <malloc.h>

#include <algorithm>
#include <functional>

using namespace tavik;
using namespace tavik::test;

namespace {

// What the heap holds now, in every thread's part of it.
std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whether heapInUse() sees this process's blocks: a sanitizer's allocator keeps books of its own.
bool heapAccounted()
{
    const std::size_t before = heapInUse();
    const QByteArray block(1 << 20, 'x');
    return heapInUse() >= before + std::size_t(block.size());
}

// A name of 110 characters, made afresh on every call.
QString longName(qsizetype i)
{
    return QStringLiteral("entry-%1-").arg(i, 7, 10, QChar(u'0')).leftJustified(110, u'x');
}

// A server with one folder of `count` files whose every listing is read afresh, as a transport
// decodes the names it reads off the wire: no name shares storage with one of an earlier listing.
// Asked for parts, it hands the entries over `part` at a time, each in a turn of the event loop of
// its own, as the SSH transport does. `handedOver` runs whenever entries have been made and when a
// part has been taken.
class ReadAfresh : public ServerTransport {
public:
    ReadAfresh(qsizetype count, qsizetype part, std::function<void()> handedOver)
        : m_count(count), m_part(part), m_handedOver(std::move(handedOver))
    {}

    QFuture<bool> isConnected() override
    {
        return later<bool>([](QPromise<bool>& p) { p.addResult(true); });
    }
    QFuture<RemoteListing> listFolder(const QString&) override
    {
        return later<RemoteListing>([this](QPromise<RemoteListing>& p) {
            RemoteListing listing{entries(0, m_count)};
            m_handedOver();
            p.addResult(std::move(listing));
        });
    }
    QFuture<RemoteListing> listFolderInParts(const QString&, ListingPart part) override
    {
        for (qsizetype at = 0; at < m_count; at += m_part)
            post([this, part, at] {
                QList<RemoteEntry> some = entries(at, std::min(m_count, at + m_part));
                m_handedOver();
                part(some);
                m_handedOver();
            });
        return later<RemoteListing>([](QPromise<RemoteListing>& p) { p.addResult(RemoteListing{}); });
    }
    QFuture<CommandResult> run(const QString&, AnswerBound) override
    {
        return later<CommandResult>([](QPromise<CommandResult>& p) {
            p.setException(std::make_exception_ptr(TransportError::notConnected()));
        });
    }
    QFuture<void> disconnect() override
    {
        return later<void>([](QPromise<void>&) {});
    }

private:
    static QList<RemoteEntry> entries(qsizetype from, qsizetype to)
    {
        QList<RemoteEntry> made;
        for (qsizetype i = from; i < to; ++i)
            made.append(fileEntry(longName(i), i));
        return made;
    }
    void post(std::function<void()> work)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
    template <class T> QFuture<T> later(std::function<void(QPromise<T>&)> end)
    {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        post([promise, end] {
            end(*promise);
            promise->finish();
        });
        return promise->future();
    }

    const qsizetype m_count;
    const qsizetype m_part;
    const std::function<void()> m_handedOver;
};

// A row as a test sees it: its name, whether that is exact, and whether it is a node the folder had.
struct Row {
    QString name;
    bool exact;
    bool kept;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name.toStdString() << (row.exact ? "" : " (inexact)") << (row.kept ? " kept" : " new");
}

} // namespace

// A refresh holds the listed rows and its own new row list, lookups of a few bytes a row and the
// part of the listing on its way; the listing whole beside the rows (names held twice) it never
// holds. Each row that stays is the node it was, its name the very text it had.
TEST(FileTreeModelRefresh, AFolderListedAgainHoldsLittleBesideItsRows)
{
    if (!heapAccounted())
        GTEST_SKIP() << "the heap's books do not show this process's blocks (a sanitizer's allocator)";
    constexpr qsizetype part = 1000;
    for (const qsizetype count : {qsizetype(10'000), qsizetype(40'000), qsizetype(160'000)}) {
        SCOPED_TRACE(count);
        std::size_t peak = 0;
        bool sampling = false;
        const auto sample = [&] {
            if (sampling)
                peak = std::max(peak, heapInUse());
        };
        auto server = std::make_shared<ReadAfresh>(count, part, sample);
        auto tree = std::make_shared<FileTreeModel>(FileTreeModel::Source::remote, server);
        for (const auto& changed : {&FileTreeModel::rowsAboutToBeInserted, &FileTreeModel::rowsInserted,
                                    &FileTreeModel::rowsAboutToBeRemoved, &FileTreeModel::rowsRemoved})
            QObject::connect(tree.get(), changed, sample);
        QObject::connect(tree.get(), &FileTreeModel::nodeChanged, sample);
        tree->setRoots({"/big"});
        const FileNodePtr root = tree->roots().first();
        const auto listed = [&] { return root->didLoad() && !root->isLoading(); };

        // What earlier work left to do is done first, so that only this listing moves the figures.
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::size_t start = heapInUse();
        tree->load(root);
        ASSERT_TRUE(processEventsUntil(listed, std::chrono::minutes(2)));
        ASSERT_EQ(root->children().size(), count);
        const std::size_t withRows = heapInUse();
        ASSERT_GT(withRows, start);
        const std::size_t rows = withRows - start;
        QList<const void*> names;
        for (const auto& child : root->children())
            names.append(child->name().constData());
        const QList<FileNodePtr> before = root->children();

        sampling = true;
        tree->refresh(root);
        ASSERT_TRUE(processEventsUntil(listed, std::chrono::minutes(2)));
        sampling = false;
        ASSERT_GT(peak, 0u);
        // An eighth of the rows, and the rows of two parts.
        const std::size_t allowed = rows / 8 + 2 * rows * part / count;
        EXPECT_LE(peak - std::min(peak, withRows), allowed)
            << "beside the rows' " << (rows >> 10) << " KiB the refresh held " << ((peak - withRows) >> 10)
            << " KiB";
        ASSERT_EQ(root->children().size(), count);
        qsizetype sameNode = 0;
        qsizetype sameName = 0;
        for (qsizetype i = 0; i < count; ++i) {
            sameNode += root->children().at(i) == before.at(i) ? 1 : 0;
            sameName += root->children().at(i)->name().constData() == names.at(i) ? 1 : 0;
        }
        EXPECT_EQ(sameNode, count);
        EXPECT_EQ(sameName, count);
    }
}

// However the listing comes, whole or a few entries at a time, the folder ends with the same rows:
// those that stay keep their node, expansion and selection, an open folder that stays is listed
// again, names that would leave the folder are said, and two entries of one name (in one part or
// in two) are both marked, as neither can be what it shows.
TEST(FileTreeModelRefresh, AListingInPartsEndsWithTheRowsItGivesWhole)
{
    for (const qsizetype part : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(100)}) {
        SCOPED_TRACE(part);
        auto transport = std::make_shared<FakeTransport>();
        transport->listingPart = part;
        auto tree = makeRemoteTree(transport);
        transport->setDirectory("/srv",
                                {folderEntry("z"), fileEntry("A"), fileEntry("dup"), fileEntry("gone")});
        transport->setDirectory("/srv/z", {fileEntry("inner")});
        tree->setRoots({"/srv"});
        const FileNodePtr root = tree->roots().first();
        tree->refresh(root);
        ASSERT_TRUE(processEventsUntil([&] { return root->didLoad() && !root->isLoading(); }));
        const FileNodePtr z = childNamed(root, "z");
        tree->toggle(z);
        ASSERT_TRUE(processEventsUntil([&] { return z->didLoad() && !z->isLoading(); }));
        const QList<FileNodePtr> first = root->children();
        tree->setSelectedID(childNamed(root, "A")->id());

        transport->setDirectory("/srv", {fileEntry("dup"), fileEntry("b/c"), fileEntry("file10"),
                                         folderEntry("z"), fileEntry("."), fileEntry("A", 7),
                                         fileEntry("dup"), fileEntry("file2"), fileEntry(".tavik-trash")});
        transport->setDirectory("/srv/z", {fileEntry("inner"), fileEntry("later")});
        const qsizetype lists = transport->listedPaths().size();
        tree->refresh(root);
        ASSERT_TRUE(processEventsUntil([&] {
            return transport->listedPaths().size() >= lists + 2 && root->didLoad() && z->didLoad() &&
                   !z->isLoading();
        }));
        std::vector<Row> rows;
        for (const auto& child : root->children())
            rows.push_back({child->name(), child->exactName(), first.contains(child)});
        const std::vector<Row> expected{{"z", true, true},      {"A", true, true},
                                        {"dup", false, false},  {"dup", false, false},
                                        {"file2", true, false}, {"file10", true, false}};
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(childNamed(root, "A")->size(), 7);
        EXPECT_EQ(tree->selectedNode(), childNamed(root, "A"));
        EXPECT_TRUE(z->isExpanded());
        EXPECT_EQ(names(z->children()), (QStringList{"inner", "later"}));
        EXPECT_EQ(root->listingNote(),
                  QStringLiteral("이름에 \"/\"나 NUL이 든 항목 1개는 보이지 않는다: b/c"));
    }
}

// A listing that fails after some of its parts came leaves the folder empty with the failure's
// sentence, as one that failed before any came; nothing of its parts stays.
TEST(FileTreeModelRefresh, AListingThatFailsAfterItsFirstPartsKeepsNoneOfThem)
{
    auto transport = std::make_shared<FakeTransport>();
    transport->listingPart = 2;
    auto tree = makeRemoteTree(transport);
    transport->setDirectory("/srv", {fileEntry("a"), fileEntry("b")});
    tree->setRoots({"/srv"});
    const FileNodePtr root = tree->roots().first();
    tree->refresh(root);
    ASSERT_TRUE(processEventsUntil([&] { return root->didLoad() && !root->isLoading(); }));
    std::weak_ptr<FileNode> a = childNamed(root, "a");

    transport->setDirectory("/srv",
                            {fileEntry("a"), fileEntry("b"), fileEntry("c"), fileEntry("d"), fileEntry("e")});
    transport->setListingError("/srv", std::make_exception_ptr(TransportError::commandFailed("too many")));
    tree->refresh(root);
    ASSERT_TRUE(processEventsUntil([&] { return root->loadError().has_value() && !root->isLoading(); }));
    EXPECT_EQ(root->loadError(), QStringLiteral("명령이 실패했다: too many"));
    EXPECT_TRUE(root->children().isEmpty());
    EXPECT_TRUE(tree->flattened() == QList<FileNodePtr>{root});
    EXPECT_TRUE(a.expired()) << "a row of the folder outlived the failed listing";
}
