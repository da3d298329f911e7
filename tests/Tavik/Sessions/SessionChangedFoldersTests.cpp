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
class SessionBatchTest : public SessionFixture {
protected:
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
            remote[QStringLiteral("/srv/") + folder] = {};
        }
        remote[QStringLiteral("/srv")] = top;
        for (auto it = remote.cbegin(); it != remote.cend(); ++it)
            transport->setDirectory(it.key(), it.value());
        transport->transferHandler = [this](const FileTransferRequest& request, const auto&) {
            if (request.direction == TransferDirection::upload) {
                const QString folder = request.remotePath.section(u'/', 0, -2);
                RemoteEntry entry;
                entry.name = request.remotePath.section(u'/', -1);
                entry.kind = RemoteEntry::Kind::file();
                remote[folder].append(entry);
                transport->setDirectory(folder, remote[folder]);
            } else {
                QFile file(request.localPath);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << request.localPath.toStdString();
            }
            return CommandResult{};
        };
        session->onQueueDrained = [this](const std::shared_ptr<Session>&) { ++drains; };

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

        QObject::connect(session->localTree().get(), &FileTreeModel::nodeChanged, session.get(),
                         [this](const FileNode* node, FileNode::Change change) {
                             if (change == FileNode::Change::loading && node->isLoading())
                                 ++localListings;
                         });
        QObject::connect(session->diff().get(), &DiffIndex::statusesChanged, session.get(),
                         [this] { ++marks; });
        listedBefore = transport->listedPaths();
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
        ASSERT_TRUE(test::processEventsUntil([&] { return drains > 0 && done(); }))
            << "drains " << drains << ", local rows " << localRoot()->children().size() << ", remote rows "
            << remoteRoot()->children().size();
        runTurns();
    }

    std::shared_ptr<Session> session;
    std::shared_ptr<test::FakeTransport> transport;
    QHash<QString, QList<RemoteEntry>> remote;
    QStringList listedBefore;
    int drains = 0;
    int localListings = 0;
    int marks = 0;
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
        EXPECT_EQ(localListings, 0);
    } else {
        EXPECT_GE(localListings, 1);
        EXPECT_LE(localListings, most);
        EXPECT_EQ(remoteListings(QStringLiteral("/srv")), 0);
    }
    // Each listing and each hand-over of the changed folders redraws the marks at most once.
    EXPECT_GE(marks, 1);
    EXPECT_LE(marks, 3 * most);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SessionBatchSizes,
                         ::testing::Values(BatchCase{TransferDirection::upload, 1},
                                           BatchCase{TransferDirection::upload, 100},
                                           BatchCase{TransferDirection::upload, 3000},
                                           BatchCase{TransferDirection::download, 1},
                                           BatchCase{TransferDirection::download, 100},
                                           BatchCase{TransferDirection::download, 3000}));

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
