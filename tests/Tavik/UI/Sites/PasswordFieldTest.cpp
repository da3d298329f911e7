// The stored-password editor: which display shows, the walk to a stored password, clearing it,
// and the secret staying out of every label.
#include "SiteViewsFixture.h"

#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sites/PasswordField.h"
#include "Tavik/UI/Sites/SiteInspector.h"
#include "Tavik/UI/Widgets/InputSourceGuard.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tavik;
using namespace tavik::test;

namespace {

using Display = PasswordField::Display;

// Replaces the inspector's name the way a user does: focus, select all, type.
void retypeName(QWidget* inspector, const QString& name)
{
    // The lookup goes by object name, so this works both on the inspector the fixture opens and on
    // one that a SheetPresenter built inside a window.
    auto* nameField = inspector->findChild<QLineEdit*>(QStringLiteral("nameField"));
    // A failed ASSERT leaves just this helper; the calling test runs on with the name unchanged.
    ASSERT_TRUE(nameField);
    nameField->setFocus();
    // With the whole text selected, the first key typed replaces it. Without this step the keys
    // would be inserted into the old name.
    nameField->selectAll();
    QTest::keyClicks(nameField, name);
}

// The rows run from the strongest rule to the weakest. Clearing wins over everything, then a
// stored password opens the editor even with both later flags false. The third flag alone gives
// the warning and together with the fourth the editor; the fourth alone counts for nothing, so the
// inherited source decides in that row.
TEST(PasswordFieldRules, TheFirstMatchingRuleChoosesTheDisplay)
{
    // The last member separates a password found on a folder (false) from the node's own (true).
    // That is why the inherited notice appears for this source, while the same flags with the own
    // source would give the offer.
    const SiteStore::PasswordSource folder{QUuid::createUuid(), QStringLiteral("Prod"), false};
    const SiteStore::PasswordSource self{QUuid::createUuid(), QStringLiteral("web"), true};
    struct Case {
        bool clears, stores, acknowledged, readWarning;
        std::optional<SiteStore::PasswordSource> source;
        Display display;
    };
    const Case cases[] = {
        {true, true, true, true, folder, Display::clearedNotice},
        {false, true, false, false, folder, Display::editor},
        {false, false, true, true, std::nullopt, Display::editor},
        {false, false, true, false, folder, Display::warning},
        {false, false, false, true, folder, Display::inheritedNotice},
        {false, false, false, false, self, Display::offer},
        {false, false, false, false, std::nullopt, Display::offer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordField::display(c.clears, c.stores, c.acknowledged, c.readWarning, c.source),
                  c.display);
}

// Drives one inspector built directly on the fixture's state, with no presenter in between. A test
// calls open(), walks through the displays with press(), and finishes with save() or pressSave().
// The helpers flush and search the widget tree anew at every call, because the password block can
// be rebuilt between two steps.
class PasswordFieldTest : public SiteViewsFixture {
protected:
    // May be called more than once in a test: the assignment destroys the inspector of the call
    // before. The target is also put into the state, since save() and pressSave() take its
    // disappearance as the sign that the sheet has closed.
    void open(const SiteInspectorTarget& target)
    {
        inspector = std::make_unique<SiteInspector>(*state, target);
        inspector->resize(640, 900);
        // Keyboard focus needs an active window, and the tests that type or look at the engaged
        // field depend on it.
        showActive(inspector.get());
        flush();
        state->setInspectorTarget(target);
    }
    void TearDown() override
    {
        // The inspector works on the fixture's state, so it has to be gone before the base class
        // tears its own things down.
        inspector.reset();
        SiteViewsFixture::TearDown();
    }
    // Flushing first lets a pending rebuild finish. Ask again after a press or a change of the
    // authentication method instead of keeping the pointer; the result is null when the inspector
    // has no such child.
    PasswordField* field()
    {
        flush();
        return inspector->findChild<PasswordField*>(QStringLiteral("passwordField"));
    }
    // Finds the button by its exact title and skips hidden ones. Visibility is judged relative to
    // the inspector, so a button counts when nothing between it and the inspector is hidden.
    void press(const QString& title)
    {
        flush();
        for (auto* button : field()->findChildren<QPushButton*>())
            if (button->text() == title && button->isVisibleTo(inspector.get())) {
                // The click may rebuild the block and destroy the remaining buttons of the list,
                // so the loop must end right after it.
                button->click();
                return;
            }
        // Records the failure without stopping the test, so the checks after a press that found
        // nothing still run and may fail as well.
        ADD_FAILURE() << "no button " << title.toStdString();
    }
    // The titles come in the order of the object tree, not by position on screen. Tests compare
    // the whole list, so an additional button or another order of children fails them.
    QStringList buttons()
    {
        flush();
        QStringList out;
        for (auto* button : field()->findChildren<QPushButton*>())
            if (button->isVisibleTo(inspector.get()))
                out.append(button->text());
        return out;
    }
    // Presses "저장" and waits while the keyring has the password (off the main thread).
    void save()
    {
        flush();
        inspector->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        // This ends the keyring's own work. The inspector learns of the result only once events
        // are processed on this thread, hence the second wait.
        store->keyring().waitForDone();
        // The outcome of the wait is dropped here; a test that depends on the sheet having closed
        // checks the target itself.
        processEventsUntil([&] { return !state->inspectorTarget().has_value(); });
    }
    // Presses "저장" and waits for its answer, whatever it is.
    void pressSave()
    {
        flush();
        inspector->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        store->keyring().waitForDone();
        // A refused save leaves the target set, so the condition used in save() would not come
        // true. Here a message in the inspector ends the wait as well.
        processEventsUntil(
            [&] { return inspector->nameConflict().has_value() || !state->inspectorTarget().has_value(); });
        flush();
    }
    // Without the argument storesPassword stays unset and is not false. Tests rely on the
    // difference: after declining or clearing they expect an optional without a value.
    static InheritableSettings passwordAuth(bool stores = false)
    {
        InheritableSettings settings;
        settings.auth = AuthMethod::password;
        if (stores)
            settings.storesPassword = true;
        return settings;
    }

    // Null until open() is called; a test that shows its inspector through a SheetPresenter leaves
    // it so.
    std::unique_ptr<SiteInspector> inspector;
};

TEST_F(PasswordFieldTest, StoringWalksThroughTheWarningAndReachesTheVaultOnSave)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), std::nullopt, passwordAuth());
    open(SiteInspectorTarget::site(web.id));
    ASSERT_TRUE(field());
    EXPECT_EQ(field()->currentDisplay(), Display::offer);
    EXPECT_EQ(buttons(),
              (QStringList{QStringLiteral("패스워드 저장…"), QStringLiteral("이 서버에 공개키 등록…")}));

    press(QStringLiteral("패스워드 저장…"));
    EXPECT_EQ(field()->currentDisplay(), Display::warning);
    // The labels are a list, so contains() compares a whole label here and does not search inside
    // one.
    EXPECT_TRUE(visibleLabels(field()).contains(QStringLiteral("이 서버의 패스워드를 저장합니다")));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("공개키 등록…"), QStringLiteral("저장하지 않기"),
                                      QStringLiteral("알고도 저장")}));

    press(QStringLiteral("알고도 저장"));
    EXPECT_EQ(field()->currentDisplay(), Display::editor);
    QLineEdit* secret = field()->secretField();
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret->placeholderText(), QStringLiteral("서버 패스워드"));
    // Nothing is stored yet, so there is nothing to clear. Once the site has a stored password the
    // editor also offers "지우기".
    EXPECT_TRUE(buttons().isEmpty());

    // Focus engages the input-method guard; the typed text shows nowhere but in the masked field.
    secret->setFocus();
    EXPECT_EQ(InputSourceGuard::engagedField(), secret);
    // Two spaces in front and one behind make any trimming visible: a trimmed copy would be
    // "s3cret pass" and differ from what was typed.
    const QString password = QStringLiteral("  s3cret pass ");
    QTest::keyClicks(secret, password);
    // The search is for the middle of the password, so a label that showed it without its outer
    // spaces would be caught too.
    for (const QString& text : shownTexts(inspector.get()))
        EXPECT_FALSE(text.contains(QStringLiteral("s3cret"))) << text.toStdString();
    EXPECT_FALSE(inspector->grab().isNull());

    save();
    EXPECT_FALSE(state->inspectorTarget().has_value());
    // The item is filed under the node's id, not its name; the name appears just in the label.
    const auto item = vault->item(web.id);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->password, password); // never trimmed
    EXPECT_EQ(item->label, QStringLiteral("Tavik — web"));
    // Comparing the optional with true fails for an unset value as well as for false.
    EXPECT_EQ(store->site(web.id)->settings.storesPassword, true);
    // The test owns the inspector, so it can still be asked after the state has dropped its
    // target.
    EXPECT_FALSE(inspector->hasPasswordDraft());
}

TEST_F(PasswordFieldTest, TheWarningSaysWhereThePasswordLivesOnThisSystem)
{
    // The password goes to the login keyring of the Secret Service, which every program running
    // as this user may read: the warning says so, and nothing of another system.
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), std::nullopt, passwordAuth());
    const SiteFolder prod = addFolder(QStringLiteral("Prod"), std::nullopt, passwordAuth());
    const std::pair<SiteInspectorTarget, const char*> cases[] = {
        {SiteInspectorTarget::site(web.id), "앱이 대신 입력하므로 앱이 곧 그 서버의 열쇠가 됩니다."},
        {SiteInspectorTarget::folder(prod.id), "서버 한 대가 아니라 이 폴더 전부의 열쇠입니다."},
    };
    // Every turn opens a fresh inspector, so the folder's warning is reached from its own offer
    // and not from the display the site was left in.
    for (const auto& [target, consequence] : cases) {
        SCOPED_TRACE(consequence);
        open(target);
        press(QStringLiteral("패스워드 저장…"));
        // Joining the labels allows a search for part of a text, which contains() on the list
        // would not find.
        const QString shown = visibleLabels(field()).join(QLatin1Char('\n'));
        EXPECT_TRUE(shown.contains(QStringLiteral(
            "로그인 키링(Secret Service). 설정 파일과 팀 공유 내보내기에는 들어가지 않습니다.")))
            << shown.toStdString();
        // The two sentences are searched as one string, so the consequence for the site or the
        // folder must follow directly on the sentence about the keyring.
        EXPECT_TRUE(
            shown.contains(QStringLiteral("이 사용자로 실행되는 프로그램은 로그인 키링에서 꺼내 볼 수 "
                                          "있습니다. ") +
                           QString::fromUtf8(consequence)))
            << shown.toStdString();
        for (const char* foreign : {"macOS", "이 맥", "키체인"})
            EXPECT_FALSE(shown.contains(QString::fromUtf8(foreign))) << foreign;
    }
}

TEST_F(PasswordFieldTest, DecliningAfterTypingStoresNothing)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), std::nullopt, passwordAuth());
    open(SiteInspectorTarget::site(web.id));
    press(QStringLiteral("패스워드 저장…"));
    press(QStringLiteral("알고도 저장"));
    // Leaves a draft behind, so that declining later has something to throw away.
    QTest::keyClicks(field()->secretField(), QStringLiteral("typed"));
    // The warning comes back when the block is built again.
    for (auto* seg : inspector->findChild<QWidget*>(QStringLiteral("authRow"))->findChildren<QToolButton*>())
        if (seg->text() == QStringLiteral("자동"))
            seg->click();
    // The row is searched again because the click on the other method may have replaced its
    // buttons.
    for (auto* seg : inspector->findChild<QWidget*>(QStringLiteral("authRow"))->findChildren<QToolButton*>())
        if (seg->text() == QStringLiteral("패스워드"))
            seg->click();
    // The wish to store survives the rebuild, but having confirmed the warning does not: the user
    // has to agree again before the editor returns.
    EXPECT_EQ(field()->currentDisplay(), Display::warning);
    press(QStringLiteral("저장하지 않기"));
    EXPECT_EQ(field()->currentDisplay(), Display::offer);
    EXPECT_FALSE(inspector->hasPasswordDraft());
    // Saving after the refusal shows that the typed text is not carried along unnoticed: neither
    // the vault nor the site's settings may hold a trace of it.
    save();
    EXPECT_FALSE(vault->item(web.id).has_value());
    EXPECT_FALSE(store->site(web.id)->settings.storesPassword.has_value());
}

TEST_F(PasswordFieldTest, AStoredPasswordCanBeClearedOrReplaced)
{
    InheritableSettings folderPassword = passwordAuth(true);
    const SiteFolder prod = addFolder(QStringLiteral("Prod"), std::nullopt, folderPassword);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), prod.id, passwordAuth(true));
    // The arguments are the password, the node's id and the label. The settings above say that a
    // password is stored; this puts the matching item into the vault, so that clearing has
    // something to remove.
    vault->save(QStringLiteral("old"), web.id, QStringLiteral("l"));

    open(SiteInspectorTarget::site(web.id));
    // The site's setting alone leads straight to the editor, without the offer or the warning.
    EXPECT_EQ(field()->currentDisplay(), Display::editor);
    EXPECT_EQ(field()->secretField()->placeholderText(),
              QStringLiteral("저장되어 있습니다 — 바꾸려면 새로 입력하십시오"));
    EXPECT_TRUE(field()->secretField()->text().isEmpty()); // the stored secret is never read into the view
    // The site's own password is the nearest: no caption.
    EXPECT_TRUE(field()->editorCaption().isEmpty());

    // Pressing this marks the password for removal. It leaves the vault with the save further
    // down, which is why it can be taken back here.
    press(QStringLiteral("지우기"));
    EXPECT_EQ(field()->currentDisplay(), Display::clearedNotice);
    EXPECT_TRUE(visibleLabels(field()).contains(QStringLiteral("저장을 누르면 이 패스워드를 지웁니다")));
    press(QStringLiteral("되돌리기"));
    EXPECT_EQ(field()->currentDisplay(), Display::editor);
    press(QStringLiteral("지우기"));
    save();
    EXPECT_FALSE(vault->item(web.id).has_value());
    EXPECT_FALSE(store->site(web.id)->settings.storesPassword.has_value());

    // Now the folder's password is inherited.
    open(SiteInspectorTarget::site(web.id));
    // The test put no item for the folder into the vault, so the notice follows from the folder's
    // setting.
    EXPECT_EQ(field()->currentDisplay(), Display::inheritedNotice);
    bool named = false;
    for (const QString& text : visibleLabels(field()))
        named = named || text.contains(QStringLiteral("<b>Prod</b> 에서 상속받습니다"));
    EXPECT_TRUE(named);
    press(QStringLiteral("여기서 따로 설정"));
    // A password of the site's own needs the warning too, although the folder already supplies
    // one.
    EXPECT_EQ(field()->currentDisplay(), Display::warning);
}

// A keyring that refuses (locked, no service, a denied prompt) writes nothing: the sheet stays
// with the keyring's reason and every draft, the typed password included, and the node keeps the
// password it had. The next "저장" once the keyring takes it stores what was typed.
TEST_F(PasswordFieldTest, ARefusingKeyringKeepsTheSheetTheDraftsAndTheOldPassword)
{
    const QString reason = QStringLiteral("Cannot create an item in a locked collection");
    struct Case {
        const char* name;
        bool folder;
        bool clears; // "지우기" instead of a new password
        // The beginning of the expected message; the keyring's own reason is appended to it.
        const char* message;
    };
    const Case cases[] = {
        {"new password for a site", false, false, "패스워드를 키링에 저장하지 못했다: "},
        {"new password for a folder", true, false, "패스워드를 키링에 저장하지 못했다: "},
        {"clearing a site's password", false, true, "패스워드를 키링에서 지우지 못했다: "},
    };
    // The nodes of all rounds stay in the same store, so the counter gives them different names:
    // node-1, node-2 and node-3.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("node-%1").arg(++round);
        const QUuid id = c.folder ? addFolder(name, std::nullopt, passwordAuth(true)).id
                                  : addServer(name, QStringLiteral("w"), std::nullopt, passwordAuth(true)).id;
        const auto target = c.folder ? SiteInspectorTarget::folder(id) : SiteInspectorTarget::site(id);
        // Reads the store at each call, so the same lambda serves before and after the save. A
        // copy taken once would keep showing the old settings.
        const auto stored = [&] {
            return c.folder ? store->folder(id)->settings : store->site(id)->settings;
        };
        const auto storedName = [&] { return c.folder ? store->folder(id)->name : store->site(id)->name; };
        vault->save(QStringLiteral("old"), id, QStringLiteral("l"));
        open(target);
        retypeName(inspector.get(), name + QStringLiteral("-renamed"));
        if (c.clears)
            press(QStringLiteral("지우기"));
        else
            QTest::keyClicks(field()->secretField(), QStringLiteral("new secret"));

        // Set only now, because the old password above had to be accepted first. It is lifted
        // again below, before the next round fills the vault.
        vault->setRefusal(reason);
        pressSave();
        EXPECT_EQ(state->inspectorTarget(), target) << "the sheet stays";
        // nameConflict() carries the keyring's failure too, not just a clash of names.
        EXPECT_EQ(inspector->nameConflict(), QString::fromUtf8(c.message) + reason);
        EXPECT_TRUE(visibleLabels(inspector.get()).contains(QString::fromUtf8(c.message) + reason));
        // The warning takes the room the footer's buttons leave, on at most two lines.
        auto* warning = inspector->findChild<QWidget*>(QStringLiteral("nameConflict"));
        auto* warningText = inspector->findChild<QLabel*>(QStringLiteral("nameConflictText"));
        // The neighbour of the message differs: the cancel button in a folder's sheet, the delete
        // button in a site's.
        QWidget* nextButton = inspector->findChild<QPushButton*>(c.folder ? QStringLiteral("cancelButton")
                                                                          : QStringLiteral("deleteButton"));
        ASSERT_TRUE(warning && warningText && nextButton);
        // Two lines and 2 pixels of slack: with a line spacing of 17 the text may be 36 pixels
        // high.
        EXPECT_LE(warningText->height(), 2 * warningText->fontMetrics().lineSpacing() + 2);
        // Both positions are relative to the parent widget, so the comparison counts on the
        // message and the button having the same parent.
        EXPECT_LE(nextButton->x() - warning->geometry().right(), 16);
        EXPECT_EQ(banner(), QString());
        EXPECT_EQ(inspector->name(), name + QStringLiteral("-renamed"));
        // Clearing involves no typed text, so in that round there is no draft to keep, just the
        // mark checked in the next line.
        EXPECT_EQ(inspector->hasPasswordDraft(), !c.clears);
        EXPECT_EQ(inspector->clearsPassword(), c.clears);
        // Nothing written: the node still names the old item, which still holds the old password.
        EXPECT_EQ(storedName(), name);
        EXPECT_EQ(stored().storesPassword, true);
        ASSERT_TRUE(vault->item(id).has_value());
        EXPECT_EQ(vault->item(id)->password, QStringLiteral("old"));

        vault->setRefusal(std::nullopt);
        // Nothing is typed or pressed again before this save, so what arrives in the store comes
        // from the drafts that were kept.
        save();
        EXPECT_FALSE(state->inspectorTarget().has_value());
        EXPECT_EQ(storedName(), name + QStringLiteral("-renamed"));
        if (c.clears) {
            EXPECT_FALSE(vault->item(id).has_value());
            EXPECT_FALSE(stored().storesPassword.has_value());
        } else {
            ASSERT_TRUE(vault->item(id).has_value());
            EXPECT_EQ(vault->item(id)->password, QStringLiteral("new secret"));
            EXPECT_EQ(stored().storesPassword, true);
        }
    }
}

// A host-key question or a login prompt that takes the inspector's place keeps the inspector's
// unsaved edits, the typed password among them: it comes back as it was left, and saving writes
// them. A later inspector of the same node starts from the catalogue again.
TEST_F(PasswordFieldTest, EditsSurviveAQuestionThatTakesTheInspectorsPlace)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), std::nullopt, passwordAuth(true));
    QWidget window;
    window.resize(900, 700);
    // Setting the state's inspector target makes the presenter put a SiteInspector into the
    // window. It is declared after the window and is therefore destroyed before it.
    SheetPresenter presenter(*state, &window);
    showActive(&window);
    const auto target = SiteInspectorTarget::site(web.id);
    struct Case {
        const char* name;
        std::function<void()> ask;
        std::function<void()> answer;
    };
    const Case cases[] = {
        {"host-key question", [&] { (void)state->askHostKey(HostKeyQuestion{}); },
         [&] { state->finishHostKey(false); }},
        {"login prompt", [&] { (void)state->askInteractive(InteractivePrompt{}); },
         [&] { state->finishInteractive(std::nullopt); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second round starts from the name saved by the first, web-1, and turns it into
        // web-2.
        const QString name = QStringLiteral("web-%1").arg(++round);
        const QString password = QStringLiteral("typed secret %1").arg(round);
        state->setInspectorTarget(target);
        flush();
        auto* shown = window.findChild<SiteInspector*>();
        ASSERT_TRUE(shown);
        retypeName(shown, name);
        auto* secret = shown->findChild<PasswordField*>(QStringLiteral("passwordField"))->secretField();
        secret->setFocus();
        QTest::keyClicks(secret, password);

        c.ask();
        flush();
        // Widgets given to deleteLater() can outlast ordinary event processing. Delivering their
        // deferred deletes here makes sure that the search below cannot find the old inspector.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(window.findChild<SiteInspector*>()) << "the question took the sheet's place";
        c.answer();
        flush();
        // The inspector found earlier is gone, and its secret field with it, so both old pointers
        // must not be used any more.
        shown = window.findChild<SiteInspector*>();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->name(), name);
        EXPECT_TRUE(shown->hasPasswordDraft());
        shown->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        store->keyring().waitForDone();
        processEventsUntil([&] { return !state->inspectorTarget().has_value(); });
        EXPECT_FALSE(state->inspectorTarget().has_value());
        EXPECT_EQ(store->site(web.id)->name, name);
        ASSERT_TRUE(vault->item(web.id).has_value());
        EXPECT_EQ(vault->item(web.id)->password, password);
    }
    // Edits left behind by a sheet that closed are not brought back into a new one.
    state->setInspectorTarget(target);
    flush();
    auto* shown = window.findChild<SiteInspector*>();
    ASSERT_TRUE(shown);
    retypeName(shown, QStringLiteral("discarded"));
    shown->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    flush();
    state->setInspectorTarget(target);
    flush();
    shown = window.findChild<SiteInspector*>();
    ASSERT_TRUE(shown);
    // The name saved in the second round of the loop, neither the original one nor the text just
    // typed and cancelled.
    EXPECT_EQ(shown->name(), QStringLiteral("web-2"));
    EXPECT_FALSE(shown->hasPasswordDraft());
}

// The expected count is 1. Server a has no password of its own and takes the one from Prod; b
// stores its own; c lies in Inner, whose stored password is nearer to it.
TEST_F(PasswordFieldTest, FolderCaptionCountsTheSitesThatWouldUseIt)
{
    const SiteFolder prod = addFolder(QStringLiteral("Prod"), std::nullopt, passwordAuth());
    const SiteFolder inner = addFolder(QStringLiteral("Inner"), prod.id, passwordAuth(true));
    addServer(QStringLiteral("a"), QStringLiteral("a"), prod.id);
    addServer(QStringLiteral("b"), QStringLiteral("b"), prod.id, passwordAuth(true));
    addServer(QStringLiteral("c"), QStringLiteral("c"), inner.id);

    open(SiteInspectorTarget::folder(prod.id));
    // A folder's offer has no key installation.
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("패스워드 저장…")});
    press(QStringLiteral("패스워드 저장…"));
    EXPECT_TRUE(visibleLabels(field()).contains(QStringLiteral("이 폴더에 패스워드를 저장합니다")));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("저장하지 않기"), QStringLiteral("알고도 저장")}));
    press(QStringLiteral("알고도 저장"));
    EXPECT_EQ(field()->editorCaption(), QStringLiteral("이 폴더 아래 서버 1대가 이 패스워드를 사용합니다."));

    QTest::keyClicks(field()->secretField(), QStringLiteral("folder-pw"));
    save();
    // A folder's label carries a suffix that a site's does not, so the two can be told apart in
    // the keyring.
    EXPECT_EQ(vault->item(prod.id)->label, QStringLiteral("Tavik — Prod (폴더)"));
    EXPECT_EQ(store->folder(prod.id)->settings.storesPassword, true);
}

} // namespace
