// The transfer question of a production site as the window shows it: whether an upload replaces a
// server file is asked of the server, not of what the pane happened to list, and a download names
// its direction and the local folder it lands in. A question that comes once the server answered
// takes the keyboard only when the user did nothing meanwhile.
#include "UI/MainWindowFixture.h"

#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sheets/TransferConfirmation.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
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

// The server is slow to say whether the file is there; meanwhile the user goes on elsewhere (a line
// typed into another widget, a click), or waits. Only the user who waited finds the overwrite sheet
// with the keyboard; for the others its Return goes where they were typing and replaces nothing, and
// the sheet says how to turn to it. A click in it turns to it, and then Return answers.
TEST_F(ProductionTransferSheet, AnOverwriteAskedAfterTheUserWentOnTakesNoKeyUntilTurnedTo)
{
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(10, 10, 300, 30);
    elsewhere->show();
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        bool keyboard;
    } cases[] = {
        {"the user waits", [] {}, true},
        {"the user types a line elsewhere", [&] { QTest::keyClicks(elsewhere, QStringLiteral("uptime")); },
         false},
        {"the user clicks elsewhere", [&] { QTest::mouseClick(elsewhere, Qt::LeftButton); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home.file("c.txt"), "changed");
        auto session = production();
        auto& transport = *transports.last();
        transport.setDirectory(QStringLiteral("/srv"),
                               {fileEntry(QStringLiteral("a.txt")), fileEntry(QStringLiteral("c.txt"))});
        select(*session->localTree(), {homeDir() + QStringLiteral("/c.txt")});
        transport.setHeld(true);
        state->transfer(TransferDirection::upload);
        ASSERT_TRUE(processEventsUntil([&] { return transport.heldCount() > 0; }));
        ASSERT_FALSE(presenter->dialog()) << "asked before the server answered";
        c.meanwhile();
        transport.setHeld(false);
        transport.releaseHeld();
        TransferConfirmation* sheet = shownQuestion();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("덮어쓰기"));
        EXPECT_EQ(state->sheetHasKeyboard(), c.keyboard);
        const auto* hint = presenter->dialog()->findChild<QLabel*>(QStringLiteral("turnHint"));
        EXPECT_EQ(hint && hint->isVisible(), !c.keyboard) << "the sheet does not say how to turn to it";
        if (!c.keyboard) {
            QTest::keyClick(presenter->dialog(), Qt::Key_Return);
            EXPECT_TRUE(state->pendingTransfer().has_value()) << "a Return typed elsewhere answered it";
            EXPECT_TRUE(session->transfers()->items().isEmpty());
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(4, 4));
            EXPECT_TRUE(state->sheetHasKeyboard()) << "a click did not turn to it";
            EXPECT_FALSE(hint->isVisible());
        }
        QTest::keyClick(presenter->dialog(), Qt::Key_Return);
        EXPECT_FALSE(state->pendingTransfer().has_value()) << "its own Return did not answer it";
        ASSERT_EQ(session->transfers()->items().size(), 1);
        EXPECT_EQ(session->transfers()->items().first()->remotePath(), QStringLiteral("/srv/c.txt"));
        EXPECT_TRUE(processEventsUntil([&] { return !presenter->dialog(); }));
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
