// The transfer question of a production site as the window shows it: whether an upload replaces a
// server file is asked of the server, not of what the pane happened to list, and a download names
// its direction and the local folder it lands in.
#include "UI/MainWindowFixture.h"

#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sheets/TransferConfirmation.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

using namespace tavik;
using namespace tavik::test;

namespace {

class ProductionTransferSheet : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        show(window, QSize(900, 700));
        presenter = std::make_unique<SheetPresenter>(*state, &window);
    }
    void TearDown() override
    {
        presenter.reset();
        MainWindowFixture::TearDown();
    }

    // A production site whose pane has listed /srv as it was: a.txt and the folder app.
    std::shared_ptr<Session> production()
    {
        Site site = serverSite();
        site.settings.risk = RiskLevel::production;
        auto session =
            openWithRemote(site, {fileEntry(QStringLiteral("a.txt")), folderEntry(QStringLiteral("app"))});
        session->localTree()->setRoots({homeDir()});
        EXPECT_TRUE(waitLoaded(*session->localTree()));
        return session;
    }

    // The transfer question over the window, once it is shown.
    TransferConfirmation* shownQuestion() const
    {
        TransferConfirmation* sheet = nullptr;
        processEventsUntil([&] {
            sheet = presenter->dialog() ? presenter->dialog()->findChild<TransferConfirmation*>() : nullptr;
            return sheet != nullptr;
        });
        return sheet;
    }

    static QString field(const TransferConfirmation& sheet, const char* name)
    {
        const auto* shown = sheet.findChild<QTextEdit*>(QString::fromLatin1(name));
        return shown ? shown->toPlainText() : QStringLiteral("(none)");
    }

    QWidget window;
    std::unique_ptr<SheetPresenter> presenter;
};

TEST_F(ProductionTransferSheet, AnUploadOverAServerFileThePaneNeverListedIsAskedAsAnOverwrite)
{
    const struct {
        const char* name;
        bool onServer;
        QString button;
    } cases[] = {
        {"the server has the file the pane does not show", true, QStringLiteral("덮어쓰기")},
        {"the server has no such file", false, QStringLiteral("업로드")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home.file("c.txt"), "changed");
        auto session = production();
        QList<RemoteEntry> now{fileEntry(QStringLiteral("a.txt")), folderEntry(QStringLiteral("app"))};
        if (c.onServer)
            now.append(fileEntry(QStringLiteral("c.txt")));
        transports.last()->setDirectory(QStringLiteral("/srv"), now);
        ASSERT_FALSE(row(*session->remoteTree(), QStringLiteral("/srv/c.txt")))
            << "the pane does not show it";

        select(*session->localTree(), {homeDir() + QStringLiteral("/c.txt")});
        state->transfer(TransferDirection::upload);
        TransferConfirmation* sheet = shownQuestion();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->confirmButton()->text(), c.button);
        const auto* direction = sheet->findChild<QLabel*>(QStringLiteral("direction"));
        ASSERT_TRUE(direction);
        EXPECT_EQ(direction->text(), QStringLiteral("업로드 · 이 컴퓨터 → 서버"));
        EXPECT_EQ(field(*sheet, "from"), homeDir() + QStringLiteral("/c.txt"));
        EXPECT_EQ(field(*sheet, "to"), QStringLiteral("/srv/c.txt"));
        EXPECT_TRUE(session->transfers()->items().isEmpty()) << "nothing goes before the answer";
        sheet->cancelButton()->click();
        EXPECT_TRUE(processEventsUntil([&] { return !presenter->dialog(); }));
        EXPECT_TRUE(session->transfers()->items().isEmpty());
        state->sessions().close(session->id());
    }
}

TEST_F(ProductionTransferSheet, AFolderDownloadNamesItsDirectionAndTheLocalFolderItLandsIn)
{
    auto session = production();
    select(*session->remoteTree(), {QStringLiteral("/srv/app")});
    state->transfer(TransferDirection::download);
    TransferConfirmation* sheet = shownQuestion();
    ASSERT_TRUE(sheet);
    const auto* direction = sheet->findChild<QLabel*>(QStringLiteral("direction"));
    ASSERT_TRUE(direction);
    EXPECT_EQ(direction->text(), QStringLiteral("다운로드 · 서버 → 이 컴퓨터"));
    EXPECT_EQ(field(*sheet, "from"), QStringLiteral("/srv/app"));
    ASSERT_TRUE(state->pendingTransfer().has_value());
    const QString landing = state->pendingTransfer()->item->localPath();
    EXPECT_EQ(field(*sheet, "to"), landing);
    EXPECT_TRUE(landing.startsWith(homeDir() + QLatin1Char('/'))) << landing.toStdString();
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("폴더 통째로 받기"));
}

} // namespace
