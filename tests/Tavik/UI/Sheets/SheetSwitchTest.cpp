// The sheet switch and its presenter: which view each kind gets, the starting names, and how answers,
// refusals and the window's own dismissal reach the application state.
#include "UI/MainWindowFixture.h"

#include "Tavik/Core/UuidText.h"
#include "Tavik/UI/Sheets/BatchTransferConfirmation.h"
#include "Tavik/UI/Sheets/DeleteConfirmation.h"
#include "Tavik/UI/Sheets/HostKeyQuestionSheet.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Sheets/KeyInstallSheet.h"
#include "Tavik/UI/Sheets/ManifestPlanSheet.h"
#include "Tavik/UI/Sheets/ManifestSuggestion.h"
#include "Tavik/UI/Sheets/NewFolderSheet.h"
#include "Tavik/UI/Sheets/PasteConfirmation.h"
#include "Tavik/UI/Sheets/PastePreview.h"
#include "Tavik/UI/Sheets/RemoteSearchSheet.h"
#include "Tavik/UI/Sheets/RenameSheet.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sheets/SheetSwitch.h"
#include "Tavik/UI/Sheets/TransferConfirmation.h"
#include "Tavik/UI/Sites/SiteInspector.h"

#include <QPushButton>
#include <QSignalSpy>

using namespace tavik;
using namespace tavik::test;

namespace {

// Runs a SheetPresenter over the fixture's application state and checks both ends: which dialog a
// pending record brings up, and what the record, the shell or a waiting future gets when it is
// answered. Tests raise a sheet by calling the state, find it through the presenter's dialog and
// answer it by button, key or reject(). The test of every kind goes past the presenter and builds
// the views straight from SheetSwitch. The presenter works on the state and the window, so it is
// made after both and goes before them.
class SheetSwitchTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        // The base comes first: the presenter below is given *state, which must exist by then.
        MainWindowFixture::SetUp();
        window.resize(800, 600);
        window.show();
        presenter = std::make_unique<SheetPresenter>(*state, &window);
    }
    void TearDown() override
    {
        // Dropped before the base takes its fixture down, so the presenter never outlives the
        // state it refers to.
        presenter.reset();
        MainWindowFixture::TearDown();
    }

    // A session at the production risk level, where the pastes in these tests wait for an answer
    // instead of going straight to the shell. The shell is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    std::shared_ptr<Session> productionSession()
    {
        auto session = openSession(QStringLiteral("db-01"), RiskLevel::production);
        EXPECT_TRUE(shellOf(session));
        return session;
    }

    // Null when no dialog is up and also when the dialog shows another kind of sheet, so asserting
    // on it checks the kind as well.
    PasteConfirmation* shownPaste() const
    {
        return presenter->dialog() ? presenter->dialog()->findChild<PasteConfirmation*>() : nullptr;
    }

    QWidget window;
    // Declared after the window, so that it is destroyed first even without TearDown.
    std::unique_ptr<SheetPresenter> presenter;
};

TEST_F(SheetSwitchTest, StartingNames)
{
    EXPECT_EQ(SheetSwitch::proposedNewFolderName(), QStringLiteral("새 폴더"));
    // Trailing slashes are dropped before the last part is taken, however many there are; the root
    // keeps its slash instead of giving an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/app/config.yml", "config.yml"},
        {"/srv/app/", "app"},
        {"/srv/app//", "app"},
        {"notes.txt", "notes.txt"},
        {"/", "/"},
        {"/top", "top"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(SheetSwitch::proposedRenameName(QString::fromUtf8(path)), QString::fromUtf8(name)) << path;
}

TEST_F(SheetSwitchTest, OnlyTheSendButtonSendsAPaste)
{
    auto session = productionSession();
    const auto shell = shellOf(session);
    // The line feed at the end is there to show its conversion in the cases that send.
    const QString text = QStringLiteral("rm -rf /var/www\n");

    // Escape, Return and closing the sheet all mean "do not send"; sending takes the button, by
    // a click or by Return while it has the focus.
    struct Case {
        const char* name;
        // Gets the sheet and its dialog, as a key sent to the dialog and one sent to a focused
        // child take different paths.
        std::function<void(PasteConfirmation&, QDialog&)> act;
        bool sends;
    };
    const Case cases[] = {
        {"Escape", [](PasteConfirmation&, QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"Return", [](PasteConfirmation&, QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, false},
        {"closing the sheet", [](PasteConfirmation&, QDialog& d) { d.close(); }, false},
        {"Escape on the send button",
         [](PasteConfirmation& p, QDialog&) {
             p.confirmButton()->setFocus();
             QTest::keyClick(p.confirmButton(), Qt::Key_Escape);
         },
         false},
        {"Return on the send button",
         [](PasteConfirmation& p, QDialog&) {
             p.confirmButton()->setFocus();
             QTest::keyClick(p.confirmButton(), Qt::Key_Return);
         },
         true},
        {"clicking send", [](PasteConfirmation& p, QDialog&) { p.confirmButton()->click(); }, true},
        // The preview takes the focus on a click, to select and scroll; it lets these keys go.
        {"Return in the preview",
         [](PasteConfirmation& p, QDialog&) {
             // The click goes to the viewport, the child of a scrolling view that receives its
             // mouse events.
             QTest::mouseClick(p.preview()->viewport(), Qt::LeftButton);
             // Without the focus in the preview, the key press below would not test what the case
             // is named for.
             EXPECT_TRUE(p.preview()->hasFocus());
             QTest::keyClick(p.preview(), Qt::Key_Return);
         },
         false},
        {"Escape in the preview",
         [](PasteConfirmation& p, QDialog&) {
             QTest::mouseClick(p.preview()->viewport(), Qt::LeftButton);
             QTest::keyClick(p.preview(), Qt::Key_Escape);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shell keeps all it was ever sent, so each case remembers where its own part begins.
        const QByteArray before = shell->written();
        state->paste(text, session);
        ASSERT_TRUE(state->pendingPaste());
        auto* sheet = shownPaste();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(presenter->shownID(),
                  QStringLiteral("paste-") + UuidText::format(state->pendingPaste()->id));
        EXPECT_EQ(presenter->dialog()->windowModality(), Qt::WindowModal);
        QDialog* dialog = presenter->dialog();
        // A widget has the keyboard focus only in the active window, and the cases that call
        // setFocus() depend on it.
        QApplication::setActiveWindow(dialog);
        processEventsUntil([&] { return dialog->isActiveWindow(); });
        c.act(*sheet, *presenter->dialog());
        // The record is gone as soon as the answer is given, while the dialog may need events to
        // go, hence the wait below. The sheet pointer must not be used after this point.
        EXPECT_FALSE(state->pendingPaste());
        ASSERT_TRUE(processEventsUntil([&] { return !presenter->dialog(); }));
        // For the second case that sends, the shell holds 32 bytes; skipping the 16 from before
        // leaves this paste's own 16. A case that does not send leaves nothing.
        const QByteArray sent = shell->written().mid(before.size());
        // As xterm sends it: the line feed goes as a carriage return.
        EXPECT_EQ(sent, c.sends ? text.toUtf8().replace('\n', '\r') : QByteArray());
    }
}

TEST_F(SheetSwitchTest, ButtonsAnswerThroughTheState)
{
    auto session = productionSession();
    const auto shell = shellOf(session);
    state->paste(QStringLiteral("shutdown -h now"), session);
    ASSERT_TRUE(shownPaste());
    // As the default button, cancel is what Return presses when no other button has the focus.
    EXPECT_TRUE(shownPaste()->cancelButton()->isDefault());
    shownPaste()->confirmButton()->click();
    EXPECT_EQ(shell->written(), QByteArrayLiteral("shutdown -h now"));
    EXPECT_FALSE(state->pendingPaste());

    state->paste(QStringLiteral("shutdown -r now"), session);
    ASSERT_TRUE(shownPaste());
    shownPaste()->cancelButton()->click();
    // The same text as after the first paste: cancelling added nothing.
    EXPECT_EQ(shell->written(), QByteArrayLiteral("shutdown -h now"));
    EXPECT_FALSE(state->pendingPaste());
}

TEST_F(SheetSwitchTest, ANewRecordOfTheSameKindGetsAFreshSheet)
{
    auto session = productionSession();
    state->paste(QStringLiteral("reboot"), session);
    // A QPointer turns null when the dialog is destroyed, which is what the end of the test waits
    // for; a plain pointer would dangle.
    QPointer<QDialog> first = presenter->dialog();
    ASSERT_TRUE(first);
    const auto firstID = presenter->shownID();
    // A second risky paste replaces the record, and with it the sheet.
    state->paste(QStringLiteral("halt"), session);
    ASSERT_TRUE(presenter->dialog());
    // Holds whether or not the first dialog is already destroyed, since its pointer would then be
    // null and the new one is not.
    EXPECT_NE(presenter->dialog(), first.data());
    EXPECT_NE(presenter->shownID(), firstID);
    EXPECT_TRUE(processEventsUntil([&] {
        // Ordinary event processing can leave a deleteLater() pending when it was called at this
        // same loop level, so those events are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return first.isNull();
    }));
}

TEST_F(SheetSwitchTest, ClosingTheWindowDismissesOnceAndTheWaitingQuestionShowsNext)
{
    auto session = productionSession();
    // Asked before the paste, yet the paste is what shows: the order on screen goes by kind, not
    // by arrival.
    QFuture<bool> trust = state->askHostKey(HostKeyQuestion{});
    state->paste(QStringLiteral("reboot"), session);
    ASSERT_TRUE(shownPaste());
    // Made after the paste was raised, so it counts only the change that the dismissal causes. A
    // second one would mean that the closing dialog had dismissed the record again.
    QSignalSpy dismissed(state.get(), &AppState::pendingPasteChanged);
    presenter->dialog()->reject();
    EXPECT_FALSE(state->pendingPaste());
    EXPECT_EQ(dismissed.count(), 1);
    // The host key was never on screen: it is not refused, its own sheet comes next.
    EXPECT_FALSE(trust.isFinished());
    // No events are processed in between: the next sheet is up by the time reject() returns.
    ASSERT_TRUE(presenter->dialog());
    EXPECT_EQ(presenter->shownID(),
              QStringLiteral("hostkeyq-") + UuidText::format(state->pendingHostKeyQuestion()->id()));
    // Now the question is the one on screen, so the same gesture does refuse it and its future
    // finishes with false.
    presenter->dialog()->reject();
    ASSERT_TRUE(trust.isFinished());
    EXPECT_FALSE(trust.result());
    EXPECT_FALSE(presenter->dialog());
}

TEST_F(SheetSwitchTest, ClosingTheWindowCancelsThroughTheSheetsOwnCancel)
{
    // A new server still blank when its inspector's window is closed is dropped, as its cancel
    // button would; a closed window must not leave an empty node in the catalogue.
    const auto before = store->sites().size();
    state->newSite(std::nullopt);
    ASSERT_TRUE(state->inspectorTarget());
    // The ID is copied because the target is gone once the inspector is dismissed. The new site is
    // already in the store at this point, which is why cancelling has to remove it again.
    const QUuid blank = state->inspectorTarget()->nodeID;
    ASSERT_TRUE(store->site(blank).has_value());
    ASSERT_TRUE(presenter->dialog());
    ASSERT_TRUE(presenter->dialog()->findChild<SiteInspector*>());
    presenter->dialog()->reject();
    EXPECT_FALSE(store->site(blank).has_value());
    EXPECT_EQ(store->sites().size(), before);
    EXPECT_FALSE(state->inspectorTarget().has_value());
    EXPECT_FALSE(presenter->dialog());
    // The closed sheet goes while the state it shows is still there.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
}

TEST_F(SheetSwitchTest, EveryKindGetsItsView)
{
    using Kind = SheetKind::Kind;
    auto session = productionSession();
    const Site site = session->site();
    const auto item =
        TransferItem::make(TransferDirection::upload, QStringLiteral("/l/a"), QStringLiteral("/r/a"), false);
    // The records are filled sparingly: deletion, batch, manifest and new folder have nothing but
    // their session, so their views must cope with records that are otherwise at their defaults.
    PendingPaste paste;
    paste.session = session;
    paste.text = QStringLiteral("reboot");
    PendingDelete deletion;
    deletion.session = session;
    PendingTransfer transfer;
    transfer.session = session;
    transfer.item = item;
    PendingBatchTransfer batch;
    batch.session = session;
    PendingManifest manifest;
    manifest.session = session;
    PendingNewFolder newFolder;
    newFolder.session = session;
    PendingRename rename;
    rename.session = session;
    rename.path = QStringLiteral("/srv/a");
    // qobject_cast gives null for a widget of another class, so not null means the right view.
    const auto isA = [](auto* typed) { return typed != nullptr; };
    struct Case {
        // A kind goes with a payload of its own type: the search takes a session, key installation
        // a site, the inspector a target. A new kind needs its matching pair here.
        SheetKind kind;
        std::function<bool(QWidget*)> matches;
    };
    const QList<Case> cases{
        {SheetKind(Kind::paste, paste), [&](QWidget* w) { return isA(qobject_cast<PasteConfirmation*>(w)); }},
        {SheetKind(Kind::deletion, deletion),
         [&](QWidget* w) { return isA(qobject_cast<DeleteConfirmation*>(w)); }},
        {SheetKind(Kind::transfer, transfer),
         [&](QWidget* w) { return isA(qobject_cast<TransferConfirmation*>(w)); }},
        {SheetKind(Kind::batchTransfer, batch),
         [&](QWidget* w) { return isA(qobject_cast<BatchTransferConfirmation*>(w)); }},
        {SheetKind(Kind::manifestPlan, manifest),
         [&](QWidget* w) { return isA(qobject_cast<ManifestPlanSheet*>(w)); }},
        {SheetKind(Kind::manifestSuggestion, session),
         [&](QWidget* w) { return isA(qobject_cast<ManifestSuggestion*>(w)); }},
        {SheetKind(Kind::remoteSearch, session),
         [&](QWidget* w) { return isA(qobject_cast<RemoteSearchSheet*>(w)); }},
        {SheetKind(Kind::inspector, SiteInspectorTarget::site(site.id)),
         [&](QWidget* w) { return isA(qobject_cast<SiteInspector*>(w)); }},
        {SheetKind(Kind::keyInstall, site),
         [&](QWidget* w) { return isA(qobject_cast<KeyInstallSheet*>(w)); }},
        {SheetKind(Kind::newFolder, newFolder),
         [&](QWidget* w) { return isA(qobject_cast<NewFolderSheet*>(w)); }},
        {SheetKind(Kind::rename, rename), [&](QWidget* w) { return isA(qobject_cast<RenameSheet*>(w)); }},
        {SheetKind(Kind::interactive, std::make_shared<InteractivePromptRequest>(InteractivePrompt{})),
         [&](QWidget* w) { return isA(qobject_cast<InteractivePromptSheet*>(w)); }},
        {SheetKind(Kind::hostKeyQuestion, std::make_shared<HostKeyQuestionRequest>(HostKeyQuestion{})),
         [&](QWidget* w) { return isA(qobject_cast<HostKeyQuestionSheet*>(w)); }},
    };
    for (const auto& c : cases) {
        // A fresh parent for each round; a body that is its child goes with it at the end of the
        // round, while the state is still there.
        QWidget parent;
        // Called directly, so nothing has to be pending in the state and no dialog is involved.
        QWidget* body = SheetSwitch::sheetBody(*state, c.kind, &parent);
        ASSERT_TRUE(body) << c.kind.id().toStdString();
        EXPECT_TRUE(c.matches(body)) << c.kind.id().toStdString();
    }
}

TEST_F(SheetSwitchTest, ConfirmingThePasteLetsTheNextPendingSheetFollow)
{
    auto session = productionSession();
    state->paste(QStringLiteral("reboot"), session);
    // Asked after the paste this time, the other way round from the test that closes the window;
    // the paste is on screen in both.
    QFuture<bool> trust = state->askHostKey(HostKeyQuestion{});
    ASSERT_TRUE(shownPaste());
    // The paste outranks the question; answering it brings the question's own sheet.
    shownPaste()->confirmButton()->click();
    EXPECT_EQ(shellOf(session)->written(), QByteArrayLiteral("reboot"));
    ASSERT_TRUE(presenter->dialog());
    auto* question = presenter->dialog()->findChild<HostKeyQuestionSheet*>();
    ASSERT_TRUE(question);
    // Being shown is not an answer: the future stays open until a button is pressed.
    EXPECT_FALSE(trust.isFinished());
    // Cancel answers the question with a refusal, so whoever waits on the future gets false and is
    // not left waiting.
    question->cancelButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return trust.isFinished(); }));
    EXPECT_FALSE(trust.result());
}

} // namespace
