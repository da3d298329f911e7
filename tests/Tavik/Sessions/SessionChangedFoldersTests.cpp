// Transfers finishing into a folder: the trees list it a few times for the whole batch, not once
// per item, and end up showing every file.
#include "SessionTestSupport.h"

#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QFile>

#include <ostream>

namespace tavik {
namespace {

using test::runTurns;
using test::SessionFixture;

QString fileName(int i)
{
    return QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
}

struct BatchCase {
    TransferDirection direction;
    int size;
};

void PrintTo(const BatchCase& batch, std::ostream* os)
{
    *os << (batch.direction == TransferDirection::upload ? "upload" : "download") << " of " << batch.size;
}

// A session on /srv and a local home, both listed, with the marks on. The fake server takes an
// upload into its listing; a download writes an empty file into the local folder.
//
// Nothing the session or its transport calls back into holds the fixture: a case that ends early
// (a failed assertion) leaves transfers queued, and their callbacks must not reach into the next
// case's fixture. TearDown then lets them drain before the session goes.
class SessionBatchTest : public SessionFixture {
protected:
    struct Counts {
        int drains = 0;
        int localListings = 0;
        int marks = 0;
    };

    void open(const QStringList& remoteFolders = {})
    {
        ResolvedSettings settings;
        settings.pins = {QStringLiteral("/srv")};
        SessionEnvironment env = environment();
        // Longer than any test: a batch's later changes wait for the queue to run empty.
        env.relistHoldInterval = std::chrono::hours(1);
        session = Session::create(test::serverSite(), settings, env);
        transport = transports[0];
        QList<RemoteEntry> top;
        for (const QString& folder : remoteFolders) {
            RemoteEntry entry;
            entry.name = folder;
            entry.kind = RemoteEntry::Kind::directory();
            top.append(entry);
            transport->setDirectory(QStringLiteral("/srv/") + folder, {});
        }
        transport->setDirectory(QStringLiteral("/srv"), top);
        // The transport owns its handler, so a plain pointer to it cannot outlive it.
        transport->transferHandler = [server = transport.get()](const FileTransferRequest& request,
                                                                const auto&) {
            if (request.direction == TransferDirection::upload) {
                RemoteEntry entry;
                entry.name = request.remotePath.section(u'/', -1);
                entry.kind = RemoteEntry::Kind::file();
                server->addEntry(request.remotePath.section(u'/', 0, -2), entry);
            } else {
                QFile file(request.localPath);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << request.localPath.toStdString();
            }
            return CommandResult{};
        };
        session->onQueueDrained = [counts = counts](const std::shared_ptr<Session>&) { ++counts->drains; };

        session->diff()->setEnabled(true);
        session->connect();
        ASSERT_TRUE(test::processEventsUntil([&] {
            return session->state().isConnected() && remoteRoot()->didLoad() && localRoot()->didLoad();
        }));
        for (const QString& folder : remoteFolders) {
            const FileNodePtr node = remoteFolder(folder);
            ASSERT_TRUE(node);
            session->remoteTree()->toggle(node);
            ASSERT_TRUE(test::processEventsUntil([&] { return node->didLoad() && !node->isLoading(); }));
        }
        runTurns();

        QObject::connect(session->localTree().get(), &FileTreeModel::nodeChanged, watcher.get(),
                         [counts = counts](const FileNode* node, FileNode::Change change) {
                             if (change == FileNode::Change::loading && node->isLoading())
                                 ++counts->localListings;
                         });
        QObject::connect(session->diff().get(), &DiffIndex::statusesChanged, watcher.get(),
                         [counts = counts] { ++counts->marks; });
        listedBefore = transport->listedPaths();
    }

    void TearDown() override
    {
        watcher.reset();
        if (session) {
            session->onQueueDrained = nullptr;
            // What is still queued runs out at once with the plain fake's answers.
            transport->retire();
            EXPECT_TRUE(test::processEventsUntil([&] { return !session->transfers()->isRunning(); }))
                << "the queue did not run out after the case";
            session.reset();
        }
        SessionFixture::TearDown();
    }

    FileNodePtr remoteRoot() const { return session->remoteTree()->roots().first(); }
    FileNodePtr localRoot() const { return session->localTree()->roots().first(); }
    FileNodePtr remoteFolder(const QString& name) const
    {
        for (const auto& child : remoteRoot()->children())
            if (child->name() == name)
                return child;
        return nullptr;
    }
    QString localPath(const QString& name) const
    {
        return QString::fromStdString(home.file(name.toStdString()));
    }

    // Listings of `path` asked of the server since open().
    qsizetype remoteListings(const QString& path) const
    {
        return transport->listedPaths().count(path) - listedBefore.count(path);
    }

    // Queues the items as one batch and waits until the queue has run empty and `done` holds.
    template <typename Done> void runBatch(const QList<TransferItemPtr>& items, Done done)
    {
        session->transfers()->enqueue(items);
        ASSERT_TRUE(test::processEventsUntil([&] { return counts->drains > 0 && done(); }))
            << "drains " << counts->drains << ", local rows " << localRoot()->children().size()
            << ", remote rows " << remoteRoot()->children().size();
        runTurns();
    }

    std::shared_ptr<Session> session;
    std::shared_ptr<test::FakeTransport> transport;
    QStringList listedBefore;
    // Shared with the callbacks rather than reached through the fixture.
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
    // The context of the fixture's connections: they end when it goes.
    std::unique_ptr<QObject> watcher = std::make_unique<QObject>();
};

class SessionBatchSizes : public SessionBatchTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(SessionBatchSizes, ABatchIntoOneFolderListsItAFewTimesAndShowsEveryFile)
{
    const TransferDirection direction = GetParam().direction;
    const int size = GetParam().size;
    open();
    QList<TransferItemPtr> items;
    for (int i = 0; i < size; ++i)
        items.append(TransferItem::make(direction, localPath(fileName(i)),
                                        QStringLiteral("/srv/") + fileName(i), false));
    const FileNodePtr target = direction == TransferDirection::upload ? remoteRoot() : localRoot();
    runBatch(items, [&] { return target->children().size() == size && !target->isLoading(); });

    QStringList expected;
    for (int i = 0; i < size; ++i)
        expected.append(fileName(i));
    QStringList shown;
    for (const auto& child : target->children())
        shown.append(child->name());
    shown.sort();
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(target->didLoad());

    // One item is listed once after it finished, as it always was; a batch at most once more.
    const int most = size == 1 ? 1 : 2;
    if (direction == TransferDirection::upload) {
        EXPECT_GE(remoteListings(QStringLiteral("/srv")), 1);
        EXPECT_LE(remoteListings(QStringLiteral("/srv")), most);
        EXPECT_EQ(counts->localListings, 0);
    } else {
        EXPECT_GE(counts->localListings, 1);
        EXPECT_LE(counts->localListings, most);
        EXPECT_EQ(remoteListings(QStringLiteral("/srv")), 0);
    }
    // Each listing and each hand-over of the changed folders redraws the marks at most once.
    EXPECT_GE(counts->marks, 1);
    EXPECT_LE(counts->marks, 3 * most);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SessionBatchSizes,
                         ::testing::Values(BatchCase{TransferDirection::upload, 1},
                                           BatchCase{TransferDirection::upload, 100},
                                           BatchCase{TransferDirection::upload, 3000},
                                           BatchCase{TransferDirection::download, 1},
                                           BatchCase{TransferDirection::download, 100},
                                           BatchCase{TransferDirection::download, 3000}));

// A case that stops while transfers wait (an assertion failed) leaves nothing running into the
// next case: its tear-down drains the queue and lets the session go.
TEST_F(SessionBatchTest, ACaseEndedWithTransfersWaitingLeavesNothingRunning)
{
    open();
    transport->setHeld(true);
    QList<TransferItemPtr> items;
    for (int i = 0; i < 20; ++i)
        items.append(TransferItem::make(TransferDirection::upload, localPath(fileName(i)),
                                        QStringLiteral("/srv/") + fileName(i), false));
    session->transfers()->enqueue(items);
    runTurns();
    ASSERT_TRUE(session->transfers()->isRunning());
    ASSERT_GT(transport->heldCount(), 0);
    const std::weak_ptr<TransferQueue> queue = session->transfers();

    TearDown();

    EXPECT_TRUE(queue.expired()) << "the queue outlived its case";
    EXPECT_EQ(transport->heldCount(), 0);
    EXPECT_EQ(transport->transfers().size(), items.size());
}

TEST_F(SessionBatchTest, ABatchIntoTwoFoldersListsEachOfThem)
{
    open({QStringLiteral("a"), QStringLiteral("b")});
    constexpr int size = 200;
    QList<TransferItemPtr> items;
    for (int i = 0; i < size; ++i) {
        // The two folders take turns, so that neither is ever done before the batch is.
        const QString folder = i % 2 == 0 ? QStringLiteral("/srv/a/") : QStringLiteral("/srv/b/");
        items.append(TransferItem::make(TransferDirection::upload, localPath(fileName(i)),
                                        folder + fileName(i), false));
    }
    const FileNodePtr a = remoteFolder(QStringLiteral("a"));
    const FileNodePtr b = remoteFolder(QStringLiteral("b"));
    runBatch(items, [&] {
        return a->children().size() == size / 2 && b->children().size() == size / 2 && !a->isLoading() &&
               !b->isLoading();
    });
    for (const QString& folder : {QStringLiteral("/srv/a"), QStringLiteral("/srv/b")}) {
        EXPECT_GE(remoteListings(folder), 1) << folder.toStdString();
        EXPECT_LE(remoteListings(folder), 2) << folder.toStdString();
    }
    EXPECT_EQ(remoteListings(QStringLiteral("/srv")), 0);
    EXPECT_EQ(a->children().size(), size / 2);
    EXPECT_EQ(b->children().size(), size / 2);
}

} // namespace
} // namespace tavik
