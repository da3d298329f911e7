// A file pane in its list view: transfers, new folders, pins, the stored last folder and a refresh
// all work in the folder the list shows.
#include "AppStateFixture.h"

#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <optional>
#include <tuple>

using namespace tavik;
using namespace tavik::test;

namespace {

class AppStateListView : public AppStateFixture {
protected:
    // Remote /srv holds index.html and app (index.html and the folder assets); local home holds
    // index.html and box (b.txt, index.html and the folder inner). Each pane shows its folder in
    // the list view: /srv/app and box. Each root holds a file of the name sent, as in the field.
    std::shared_ptr<Session> ready()
    {
        writeFile(home.file("index.html"), "root");
        QDir(homeDir()).mkpath(QStringLiteral("box/inner"));
        writeFile(home.file("box/b.txt"), "bytes");
        writeFile(home.file("box/index.html"), "old");
        makeState();
        auto session = openWithRemote(
            serverSite(), {fileEntry(QStringLiteral("index.html")), folderEntry(QStringLiteral("app"))});
        auto& transport = *transports.last();
        transport.setDirectory(QStringLiteral("/srv/app"), {fileEntry(QStringLiteral("index.html")),
                                                            folderEntry(QStringLiteral("assets"))});
        transport.setDirectory(QStringLiteral("/srv/app/assets"), {});
        session->localTree()->setRoots({homeDir()});
        EXPECT_TRUE(waitLoaded(*session->localTree()));
        showInList(*session->remoteTree(), QStringLiteral("/srv/app"));
        showInList(*session->localTree(), local("box"));
        return session;
    }

    QString local(const QString& name) const { return homeDir() + QLatin1Char('/') + name; }

    // Turns the tree to its list view at its first root and steps into the folder at `path`.
    static void showInList(FileTreeModel& tree, const QString& path)
    {
        tree.setSelectedID(std::nullopt);
        tree.toggleViewMode();
        ASSERT_TRUE(processEventsUntil([&] { return row(tree, path) != nullptr; }));
        tree.descendFlat(row(tree, path));
        ASSERT_TRUE(processEventsUntil([&] { return tree.flatCurrent()->didLoad(); }));
        ASSERT_EQ(tree.flatCurrent()->path(), path);
    }
};

TEST_F(AppStateListView, TransfersLandInTheFolderTheListShows)
{
    // Uploads go from the local list at box into the remote list at /srv/app, downloads the other
    // way: files, folders and batches alike.
    auto session = ready();
    const struct {
        const char* label;
        TransferDirection direction;
        QStringList selected;
        QStringList landed; // the queued items' targets, sorted
    } cases[] = {
        {"an uploaded file", TransferDirection::upload, {local("box/index.html")}, {"/srv/app/index.html"}},
        {"an uploaded folder", TransferDirection::upload, {local("box/inner")}, {"/srv/app/inner"}},
        {"an uploaded batch",
         TransferDirection::upload,
         {local("box/index.html"), local("box/inner")},
         {"/srv/app/index.html", "/srv/app/inner"}},
        {"a downloaded file",
         TransferDirection::download,
         {"/srv/app/index.html"},
         {local("box/index.html")}},
        {"a downloaded folder", TransferDirection::download, {"/srv/app/assets"}, {local("box/assets")}},
        {"a downloaded batch",
         TransferDirection::download,
         {"/srv/app/index.html", "/srv/app/assets"},
         {local("box/assets"), local("box/index.html")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool upload = c.direction == TransferDirection::upload;
        select(upload ? *session->localTree() : *session->remoteTree(), c.selected);
        const qsizetype before = session->transfers()->items().size();
        state->transfer(c.direction);
        if (state->pendingBatchTransfer())
            state->confirmBatchTransfer(BatchTransferMode::wholeFolder);
        else if (state->pendingTransfer())
            state->confirmPendingTransfer();
        QStringList landed;
        for (const auto& item : session->transfers()->items().mid(before))
            landed.append(upload ? item->remotePath() : item->localPath());
        landed.sort();
        EXPECT_EQ(landed, c.landed);
        ASSERT_TRUE(processEventsUntil([&] { return !session->transfers()->isRunning(); }));
        state->dismissSheet();
    }
}

TEST_F(AppStateListView, CommandsThatNeedAFolderUseTheShownOne)
{
    auto session = ready();
    auto& remote = *session->remoteTree();
    auto& localTree = *session->localTree();
    const struct {
        const char* label;
        std::shared_ptr<FileTreeModel> tree;
        QString focused; // a row of the list, or none
        QString folder;
    } cases[] = {
        {"remote, nothing focused", session->remoteTree(), QString(), "/srv/app"},
        {"remote, a folder row focused", session->remoteTree(), "/srv/app/assets", "/srv/app"},
        {"remote, a file row focused", session->remoteTree(), "/srv/app/index.html", "/srv/app"},
        {"local, nothing focused", session->localTree(), QString(), local("box")},
        {"local, a folder row focused", session->localTree(), local("box/inner"), local("box")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.tree->setSelectedID(c.focused.isEmpty() ? std::nullopt
                                                  : std::optional<QUuid>(row(*c.tree, c.focused)->id()));
        state->requestNewFolder(c.tree, session);
        ASSERT_TRUE(state->pendingNewFolder());
        EXPECT_EQ(state->pendingNewFolder()->parent, c.folder);
        state->dismissSheet();
    }

    // The pin at the selection pins the shown folder, on either side.
    for (const auto& [pane, tree, folder] :
         {std::tuple{PaneID::remoteFiles, &remote, QStringLiteral("/srv/app")},
          std::tuple{PaneID::localFiles, &localTree, local("box")}}) {
        session->setFocus(pane);
        tree->setSelectedID(std::nullopt);
        state->togglePinAtSelection();
        EXPECT_EQ(tree->roots().first()->path(), folder);
    }

    // The site remembers the folder the remote pane showed.
    remote.setSelectedID(row(remote, QStringLiteral("/srv/app/assets"))->id());
    const QUuid site = session->site().id;
    state->sessions().close(session->id());
    EXPECT_EQ(store->site(site)->lastPath, QStringLiteral("/srv/app"));
}

TEST_F(AppStateListView, ARefreshListsTheShownFolderAgain)
{
    auto session = ready();
    transports.last()->addEntry(QStringLiteral("/srv/app"), fileEntry(QStringLiteral("made-on-the-server")));
    writeFile(home.file("box/made-here"), "x");
    const struct {
        PaneID pane;
        std::shared_ptr<FileTreeModel> tree;
        QString appeared;
    } cases[] = {
        {PaneID::remoteFiles, session->remoteTree(), QStringLiteral("/srv/app/made-on-the-server")},
        {PaneID::localFiles, session->localTree(), local("box/made-here")},
    };
    for (const auto& c : cases) {
        session->setFocus(c.pane);
        state->refreshFocusedTree();
        EXPECT_TRUE(processEventsUntil([&] { return row(*c.tree, c.appeared) != nullptr; }))
            << c.appeared.toStdString();
    }
}

} // namespace
