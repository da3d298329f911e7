/*
 * Drives the application's menu commands by name and checks what they show and what they change. A
 * fixture builds the commands on a fresh application state and replaces the window, quit and
 * browser hooks with recorders, so a triggered action leaves its trace in a list, a counter or the
 * state. The tests then compare titles, chords and enabled states before and after sessions open,
 * fonts scale, focus moves or settings toggle. Font scale and terminal appearance are shared by
 * the whole process, so tests that change them must put them back.
 */
#include "Tavik/UI/Window/TavikCommands.h"

#include "Tavik/App/Extras/ManualLink.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/ManifestStore.h"
#include "Tavik/Features/Terminal/TerminalAppearance.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"

#include "App/AppStateFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <set>

using namespace tavik;

namespace {

// Owns the commands under test and the records their hooks write to. The hooks capture this
// fixture and read its flags at call time, so a test can change mainExists or browserOpens halfway
// through without building the commands again.
class TavikCommandsTest : public test::AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        // The scale is held twice, in the settings and in the shared Typography object. Both are
        // reset, because a scale left by an earlier test would change the font commands' titles
        // and enabled states.
        QSettings().remove(Typography::settingsKey);
        Typography::shared().setScale(1.0);
        // Must come before the commands are made, since their constructor takes the state by
        // reference.
        makeState();
        TavikCommands::Windows windows;
        windows.openWindow = [this](const QString& id) { opened << id; };
        // The answer decides what showMainWindow does: false makes the command go on to open
        // "main", true means a window was there and nothing more is opened.
        windows.focusExistingMain = [this] { return mainExists; };
        windows.openSettings = [this] { opened << "settings"; };
        windows.quit = [this] { ++quits; };
        // The address is recorded before the answer is given, so urls also holds the ones whose
        // opening is reported as failed.
        windows.openUrl = [this](const QUrl& url) {
            urls << url;
            return browserOpens;
        };
        commands = std::make_unique<TavikCommands>(*state, windows);
    }
    void TearDown() override
    {
        // The commands go first, while the state they were built on is still in place.
        commands.reset();
        Typography::shared().setScale(1.0);
        AppStateFixture::TearDown();
    }

    QAction& item(const char* name)
    {
        QAction* found = commands->action(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        // Static so that the returned reference outlives the call. It is shared by all failed
        // lookups and created on the first call to this function, by which time the fixture is set
        // up.
        static QAction missing;
        return found ? *found : missing;
    }

    std::unique_ptr<TavikCommands> commands;
    // Window ids and the word "settings" go into the same list, which keeps the order in which
    // windows were asked for.
    QStringList opened;
    QList<QUrl> urls;
    bool mainExists = false;
    bool browserOpens = true;
    int quits = 0;
};

TEST_F(TavikCommandsTest, MenusTitlesChordsAndEnabledStatesWithoutASession)
{
    // Titles are gathered in menu order, so the comparison below fails on a moved menu as well as
    // on a renamed or missing one.
    QStringList menuTitles;
    for (const QMenu* menu : commands->menus()) {
        menuTitles << menu->title();
    }
    EXPECT_EQ(menuTitles, (QStringList{"Tavik", "파일", "편집", "보기", "이동", "전송", "파일 패널", "윈도우",
                                       "도움말"}));

    // The expected look of one command, found by its action name. The enabled value is the one for
    // a state in which no session has been opened.
    struct Row {
        const char* name;
        const char* title;
        const char* chord; // "" for none
        bool enabled;
    };
    // Titles that depend on state are given for the starting state: the sidebar is visible, so its
    // command offers to hide it, and with no session followTerminal offers to switch following on.
    // The four disabled rows are the ones SessionCommandsFollowTheActiveSession expects to be
    // enabled once a session is open.
    const Row rows[] = {
        {"about", "Tavik에 관하여", "", true},
        {"checkForUpdates", "업데이트 확인…", "", true}, // says why no check is possible
        {"newSite", "서버 추가", "Ctrl+Shift+N", true},
        {"newSerialSite", "직렬 콘솔 추가", "Ctrl+Shift+Meta+N", true},
        {"newFolder", "폴더 만들기", "Ctrl+Shift+Alt+Meta+N", true},
        {"importSSHConfig", "사이트 가져오기…", "Ctrl+Shift+Alt+I", true},
        {"editSelectedSite", "이 서버 설정…", "Ctrl+Shift+I", false},
        {"copy", "복사", "Ctrl+Shift+C", true},
        {"paste", "붙여넣기", "Ctrl+Shift+V", true},
        {"selectAll", "전체 선택", "Ctrl+Shift+A", true},
        {"palette", "어디로 갈까…", "Ctrl+Shift+K", true},
        {"focusLeft", "왼쪽 패널", "Ctrl+Shift+Meta+Left", true},
        {"focusRight", "오른쪽 패널", "Ctrl+Shift+Meta+Right", true},
        {"focusUp", "위 패널", "Ctrl+Shift+Meta+Up", true},
        {"focusDown", "아래 패널", "Ctrl+Shift+Meta+Down", true},
        {"session1", "세션 1", "Ctrl+Shift+1", true},
        {"session9", "세션 9", "Ctrl+Shift+9", true},
        {"fontLarger", "글자 크게", "Ctrl+Shift++", true},
        {"fontLargerEqual", "글자 크게 (=)", "Ctrl+Shift+=", true},
        {"fontSmaller", "글자 작게", "Ctrl+Shift+-", true},
        {"fontReset", "글자 크기 되돌리기 (100%)", "Ctrl+Shift+0", true},
        {"zoomArea", "확대 / 복귀", "Ctrl+Shift+Return", true},
        {"zoomPane", "이 패널만 확대", "Ctrl+Shift+Alt+Return", true},
        {"sidebar", "사이트 사이드바 숨기기", "Ctrl+Shift+Alt+S", true},
        {"clearTerminal", "터미널 지우기", "Ctrl+Shift+L", false},
        {"splitUp", "분할선 위로", "Ctrl+Shift+Alt+Up", true},
        {"splitDown", "분할선 아래로", "Ctrl+Shift+Alt+Down", true},
        {"nextTab", "오른쪽 패널 다음 탭", "Ctrl+Shift+]", false},
        {"previousTab", "오른쪽 패널 이전 탭", "Ctrl+Shift+[", false},
        {"upload", "오른쪽으로 보내기 (업로드)", "Ctrl+Shift+Alt+Right", true},
        {"download", "왼쪽으로 가져오기 (다운로드)", "Ctrl+Shift+Alt+Left", true},
        {"clearFinished", "끝난 전송 지우기", "", true},
        {"runLastManifest", "마지막 적하목록 다시 보내기", "Ctrl+Shift+Alt+U", true},
        {"diff", "차이 표시 켜기", "Ctrl+Shift+Alt+Y", true},
        {"togglePin", "이 경로를 핀에 꽂기 / 빼기", "Ctrl+Shift+D", true},
        {"refresh", "새로 읽기", "Ctrl+Shift+R", true},
        {"newFolderInPane", "파일 패널에 새 폴더…", "Ctrl+Shift+Alt+N", true},
        {"rename", "이름 바꾸기…", "", true},
        {"delete", "지우기…", "Ctrl+Shift+Backspace", true},
        {"viewMode", "트리 ↔ 목록 보기", "Ctrl+Shift+Alt+T", true},
        {"zoomIn", "이 폴더로 파고들기", "Ctrl+Shift+Down", true},
        {"zoomOut", "한 단계 되돌리기", "Ctrl+Shift+Up", true},
        {"insertPath", "경로를 터미널에 넣기", "Ctrl+Shift+Alt+V", true},
        {"remoteSearch", "서버에서 찾기…", "Ctrl+Shift+Alt+F", true},
        {"followTerminal", "터미널 따라가기 켜기", "Ctrl+Shift+Alt+L", true},
        {"showMainWindow", "Tavik 창 보기", "", true},
        {"closeSession", "이 세션 닫기", "Ctrl+Shift+Alt+W", true},
        {"manual", "Tavik 사용 설명서", "Ctrl+Shift+?", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QAction& action = item(row.name);
        EXPECT_EQ(action.text(), QString::fromUtf8(row.title));
        // Portable text reads the same under any platform or language, so the table can spell
        // chords one way. An empty string gives an empty sequence, which equals the shortcut of an
        // action that has none. In "Ctrl+Shift++" the last plus is the key itself.
        EXPECT_EQ(action.shortcut(),
                  QKeySequence(QString::fromLatin1(row.chord), QKeySequence::PortableText));
        EXPECT_EQ(action.isEnabled(), row.enabled);
    }
    EXPECT_TRUE(commands->manifestsMenu()->menuAction()->isEnabled());
    // The fixture does not reset the terminal appearance, so the expected title is worked out from
    // its present value. The title names what a click would do: when the background is already
    // pure black, it offers the softer one.
    const auto pureBlack = TerminalAppearance::shared().isPureBlack();
    EXPECT_EQ(item("pureBlack").text(),
              pureBlack ? QStringLiteral("터미널 배경 부드럽게") : QStringLiteral("터미널 배경 완전한 검정"));
}

// Every bound command keeps the Mac chord it was written with, which is how a chord named by its Mac
// modifiers finds it; no two of them share a chord here or there.
TEST_F(TavikCommandsTest, NoTwoCommandsShareAChord)
{
    // Uniqueness is shown by size: a set drops repeats, so 50 bound actions of which two share a
    // chord would leave 49 entries against a count of 50.
    std::set<QString> chords;
    std::set<std::pair<int, unsigned>> macChords;
    int count = 0;
    for (const QMenu* menu : commands->menus()) {
        // Only a menu's direct entries are walked. Entries inside the manifests submenu are not
        // reached here; their own test checks that they carry no chord.
        for (const QAction* action : menu->actions()) {
            if (!action->shortcut().isEmpty()) {
                SCOPED_TRACE(action->objectName().toStdString());
                ++count;
                chords.insert(action->shortcut().toString(QKeySequence::PortableText));
                const QVariant written = action->property(MenuChord::actionProperty);
                // Stops the test here, because the value read from an invalid property would be a
                // default chord and only produce misleading failures further on.
                ASSERT_TRUE(written.isValid());
                const auto mac = written.value<MenuChord>();
                // The stored Mac chord must translate to the very shortcut the action carries,
                // otherwise looking a command up by its Mac modifiers would find a different key
                // than the menu shows.
                EXPECT_EQ(mac.sequence(), action->shortcut());
                macChords.insert({mac.key, mac.modifiers});
            }
        }
    }
    // Compared before the scrap chord is counted below, since that chord has no menu action and so
    // adds nothing to macChords.
    EXPECT_EQ(int(macChords.size()), count);
    // The Edit menu's chords are the terminal's own copy, paste and select all; its scrap chord is
    // taken by no menu.
    EXPECT_EQ(item("copy").shortcut(), KeyCatcher::sequence(KeyCatcher::Chord::copy));
    EXPECT_EQ(item("paste").shortcut(), KeyCatcher::sequence(KeyCatcher::Chord::paste));
    EXPECT_EQ(item("selectAll").shortcut(), KeyCatcher::sequence(KeyCatcher::Chord::selectAll));
    // The scrap chord joins the count and the set together. If a menu had already taken it, the
    // set would not grow and the sizes would differ by one.
    ++count;
    chords.insert(KeyCatcher::sequence(KeyCatcher::Chord::scrap).toString(QKeySequence::PortableText));
    EXPECT_EQ(int(chords.size()), count);
    // Without a lower bound, empty menus would pass the size comparisons, zero against zero. The
    // count includes the scrap chord, so 49 means at least 48 bound menu actions.
    EXPECT_GE(count, 49);
}

// Ctrl+letter, Alt+letter and Ctrl+Alt+letter belong to programs in the terminal (readline's Meta
// chords among them): every chord of the menus holds Ctrl and Shift together.
TEST_F(TavikCommandsTest, NoChordIsAKeyATerminalProgramReceives)
{
    for (const QMenu* menu : commands->menus()) {
        for (const QAction* action : menu->actions()) {
            if (action->shortcut().isEmpty()) {
                continue;
            }
            // Index 0 exists because actions without a shortcut were skipped above. Further
            // modifiers such as Alt or Meta may be held too; only Ctrl and Shift are required.
            const Qt::KeyboardModifiers modifiers = action->shortcut()[0].keyboardModifiers();
            EXPECT_TRUE(modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier))
                << action->objectName().toStdString() << " "
                << action->shortcut().toString(QKeySequence::PortableText).toStdString();
            EXPECT_TRUE(KeyCatcher::isCommand(modifiers)) << action->objectName().toStdString();
        }
    }
}

// The Edit menu acts on the widget with the keyboard; the open menu shows what that widget can do,
// and a password field gives nothing away.
TEST_F(TavikCommandsTest, EditMenuActsOnTheFocusedField)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(QStringLiteral("hello world"), &window);
    auto* secret = new QLineEdit(QStringLiteral("hunter2"), &window);
    secret->setEchoMode(QLineEdit::Password);
    auto* note = new QPlainTextEdit(QStringLiteral("read only"), &window);
    note->setReadOnly(true);
    auto* button = new QPushButton(QStringLiteral("x"), &window);
    for (QWidget* widget : std::initializer_list<QWidget*>{field, secret, note, button})
        column->addWidget(widget);
    window.show();
    window.activateWindow();
    // Qt gives keyboard focus only to a widget in the active window, so without this wait the
    // focus checks below could not succeed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QMenu* edit = nullptr;
    for (QMenu* menu : commands->menus())
        if (menu->title() == QStringLiteral("편집"))
            edit = menu;
    ASSERT_TRUE(edit);

    // One focused widget, the selection it starts with, and which of the three Edit actions the
    // open menu should then offer.
    struct Case {
        const char* name;
        QWidget* widget;
        std::function<void()> prepare;
        bool copy, paste, selectAll;
    };
    // Selection 6, 5 starts at character 6 and takes five, the "world" of "hello world". The
    // password field has everything selected and still offers no copy, while the read-only text
    // offers copy but no paste.
    const Case cases[] = {
        {"field without selection", field, [&] { field->deselect(); }, false, true, true},
        {"field with selection", field, [&] { field->setSelection(6, 5); }, true, true, true},
        {"password field", secret, [&] { secret->selectAll(); }, false, true, true},
        {"read-only text", note, [&] { note->selectAll(); }, true, false, true},
        {"no text at all", button, [] {}, false, false, false},
    };
    // With text on the clipboard, a disabled paste can only be due to the focused widget and not
    // to there being nothing to paste.
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    for (const Case& c : cases) {
        c.widget->setFocus();
        ASSERT_TRUE(test::processEventsUntil([&] { return c.widget->hasFocus(); })) << c.name;
        c.prepare();
        // The menu is not really opened; sending its signals by hand runs the same updates that
        // opening and closing it would.
        emit edit->aboutToShow();
        EXPECT_EQ(item("copy").isEnabled(), c.copy) << c.name;
        EXPECT_EQ(item("paste").isEnabled(), c.paste) << c.name;
        EXPECT_EQ(item("selectAll").isEnabled(), c.selectAll) << c.name;
        emit edit->aboutToHide();
        // A disabled action ignores its shortcut. If the states set for the open menu outlived it,
        // Ctrl+Shift+C would stay dead after the focus moved to a widget that can copy.
        EXPECT_TRUE(item("copy").isEnabled()) << "closed, the chord stays live";
    }

    // Copy, select all and paste in the field.
    field->setFocus();
    ASSERT_TRUE(test::processEventsUntil([&] { return field->hasFocus(); }));
    field->setSelection(6, 5);
    item("copy").trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("world"));
    item("selectAll").trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello world"));
    // Differs from the field's text, and the select all just before makes the paste replace "hello
    // world" as a whole instead of inserting into it.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    item("paste").trigger();
    EXPECT_EQ(field->text(), QStringLiteral("pasted"));

    // The password never reaches the clipboard.
    secret->setFocus();
    ASSERT_TRUE(test::processEventsUntil([&] { return secret->hasFocus(); }));
    secret->selectAll();
    item("copy").trigger();
    // The clipboard must still hold the text from the paste step: the refused copy neither puts
    // "hunter2" there nor empties it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("pasted"));
}

TEST_F(TavikCommandsTest, FontStepsFollowTheScale)
{
    // A starting scale, whether each direction is open from there, and where one step leads. The
    // two after values are compared only when their direction is open, so afterLarger in the 1.7
    // and 2.0 rows is not read.
    struct Row {
        double scale;
        bool larger;
        bool smaller;
        double afterLarger;
        double afterSmaller;
        const char* reset;
    };
    // Scales between or beyond the steps move as if from a neighbouring step: 1.05 goes to 1.1 or
    // 0.9, just like 1.0, and 2.0 goes down to 1.5, just like 1.7. The reset title shows the
    // actual scale, so 2.0 reads 200% although no step reaches it.
    const Row rows[] = {
        {1.0, true, true, 1.1, 0.9, "글자 크기 되돌리기 (100%)"},
        {1.05, true, true, 1.1, 0.9, "글자 크기 되돌리기 (105%)"},
        {1.35, true, true, 1.5, 1.2, "글자 크기 되돌리기 (135%)"},
        {1.7, false, true, 1.7, 1.5, "글자 크기 되돌리기 (170%)"},
        {0.85, true, false, 0.9, 0.85, "글자 크기 되돌리기 (85%)"},
        {2.0, false, true, 1.7, 1.5, "글자 크기 되돌리기 (200%)"},
        {0.5, true, false, 0.9, 0.85, "글자 크기 되돌리기 (50%)"},
    };
    Typography& typography = Typography::shared();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scale);
        typography.setScale(row.scale);
        EXPECT_EQ(item("fontLarger").isEnabled(), row.larger);
        EXPECT_EQ(item("fontLargerEqual").isEnabled(), row.larger);
        EXPECT_EQ(item("fontSmaller").isEnabled(), row.smaller);
        EXPECT_EQ(item("fontReset").text(), QString::fromUtf8(row.reset));
        if (row.larger) {
            item("fontLargerEqual").trigger();
            EXPECT_DOUBLE_EQ(typography.scale(), row.afterLarger);
            // Back to the row's scale, so that the smaller step is measured from there and not
            // from the result of the larger one.
            typography.setScale(row.scale);
        }
        if (row.smaller) {
            item("fontSmaller").trigger();
            EXPECT_DOUBLE_EQ(typography.scale(), row.afterSmaller);
        }
        item("fontReset").trigger();
        EXPECT_EQ(typography.scale(), 1.0);
    }
}

TEST_F(TavikCommandsTest, SessionCommandsFollowTheActiveSession)
{
    const Site first = addSite(test::serverSite("first", "a.example"));
    const Site second = addSite(test::serverSite("second", "b.example"));
    state->open(first, false);
    state->open(second, false);
    // These are the commands the table test expects to be disabled without a session.
    for (const char* name : {"editSelectedSite", "clearTerminal", "nextTab", "previousTab"}) {
        EXPECT_TRUE(item(name).isEnabled()) << name;
    }
    // Sessions are numbered in the order they were opened. The second was opened last, so going to
    // number 1 is a real switch.
    item("session1").trigger();
    EXPECT_EQ(state->sessions().active()->site().name, QStringLiteral("first"));
    EXPECT_EQ(banner(), QStringLiteral("first"));
    EXPECT_EQ(state->selectedSiteID(), first.id) << "the sidebar follows the switch";
    // Beyond the open sessions: the active one stays and its name shows again.
    item("session2").trigger();
    item("session5").trigger();
    EXPECT_EQ(state->sessions().active()->site().name, QStringLiteral("second"));
    EXPECT_EQ(banner(), QStringLiteral("second"));

    const auto session = state->sessions().active();
    // An opened session follows its terminal from the start, so the title offers to switch that
    // off; after the trigger it offers the opposite.
    EXPECT_EQ(item("followTerminal").text(), QStringLiteral("터미널 따라가기 끄기"));
    item("followTerminal").trigger();
    EXPECT_FALSE(session->followsTerminal());
    EXPECT_EQ(item("followTerminal").text(), QStringLiteral("터미널 따라가기 켜기"));

    item("remoteSearch").trigger();
    EXPECT_EQ(state->remoteSearchSession(), session);

    // Closes the active session, the second one, and the remaining first one becomes active. The
    // next trigger therefore closes that one and leaves the list empty.
    item("closeSession").trigger();
    EXPECT_EQ(state->sessions().sessions().size(), 1);
    EXPECT_EQ(state->sessions().active()->site().name, QStringLiteral("first"));
    item("closeSession").trigger();
    EXPECT_TRUE(state->sessions().sessions().isEmpty());
    EXPECT_FALSE(item("editSelectedSite").isEnabled());
    item("closeSession").trigger(); // nothing left: does nothing
    // The earlier search left a session here. Clearing it makes the null check below show that the
    // command sets nothing when no session is active.
    state->setRemoteSearchSession(nullptr);
    item("remoteSearch").trigger();
    EXPECT_EQ(state->remoteSearchSession(), nullptr);
}

TEST_F(TavikCommandsTest, ManifestsSubmenuListsTheActiveSitesManifests)
{
    // The submenu is refilled on request, so each stage changes the state, rebuilds, and only then
    // reads the entries afresh.
    commands->rebuildManifests();
    EXPECT_TRUE(commands->manifestsMenu()->actions().isEmpty()) << "no session: no entries";

    const Site site = addSite(test::serverSite("web", "web.example"));
    state->open(site, false);
    commands->rebuildManifests();
    // With a session but no manifests, the submenu holds a single disabled entry that explains why
    // it is empty. The size is asserted first because front() on an empty list is undefined.
    ASSERT_EQ(commands->manifestsMenu()->actions().size(), 1);
    EXPECT_FALSE(commands->manifestsMenu()->actions().front()->isEnabled());
    EXPECT_EQ(commands->manifestsMenu()->actions().front()->text(),
              QStringLiteral("아직 없다 — 여러 곳에 나눠 보내고 나면 저장을 제안한다"));

    for (const char* name : {"b & c", "a"}) {
        Manifest manifest;
        // Ties the manifest to the active session's site, whose manifests the submenu lists.
        manifest.siteID = site.id;
        manifest.name = QString::fromUtf8(name);
        state->manifests().add(manifest);
    }
    commands->rebuildManifests();
    QStringList titles;
    for (const QAction* action : commands->manifestsMenu()->actions()) {
        titles << action->text();
        EXPECT_TRUE(action->isEnabled());
        EXPECT_TRUE(action->shortcut().isEmpty());
    }
    // "a" was added last but is listed first. A single ampersand in an action's text marks the
    // next character as its mnemonic, so the name "b & c" has to become "b && c" to be shown as
    // written.
    EXPECT_EQ(titles, (QStringList{"a", "b && c"}));
}

TEST_F(TavikCommandsTest, AHelpLinkWithoutABrowserSaysSo)
{
    // A browser first, so that no banner is left from before.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        browserOpens = opens;
        item("manual").trigger();
        // The address is asked for in both rounds; only the answer differs, and the banner appears
        // when that answer is false.
        EXPECT_EQ(urls.last(), ManualLink::url());
        if (opens)
            EXPECT_FALSE(state->transitionBanner());
        else
            EXPECT_EQ(banner(), QStringLiteral("브라우저를 열 수 없습니다."));
    }
}

// The manual's chord is Command with "?", a symbol typed with Shift. A keyboard that reports the
// symbol with every modifier held gives Ctrl+Shift+?; an X11 keyboard names Ctrl+Shift+/ by the
// symbol with the Shift that made it taken out, Ctrl+?. Either opens the manual.
TEST_F(TavikCommandsTest, TheManualOpensFromTheKeyboardHoweverThePlatformNamesTheChord)
{
    QWidget window;
    auto* bar = new QMenuBar(&window);
    // Shortcuts fire only for actions attached to a widget in the active window, so the menus need
    // a real menu bar and the window must be active before keys are sent.
    commands->install(bar);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(test::processEventsUntil([&] { return window.isActiveWindow(); }));
    struct Case {
        const char* what;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"every modifier held", Qt::ControlModifier | Qt::ShiftModifier},
        {"X11: the Shift that made the symbol taken out", Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that the comparison also proves one key press opens the manual
        // exactly once.
        urls.clear();
        QTest::keyClick(&window, Qt::Key_Question, c.modifiers);
        EXPECT_EQ(urls, QList<QUrl>{ManualLink::url()});
    }
    // The press without Shift is accepted in addition to the declared chord; shortcut() must still
    // return the declared one, because that is what the menu prints.
    EXPECT_EQ(item("manual").shortcut().toString(QKeySequence::PortableText), QStringLiteral("Ctrl+Shift+?"))
        << "the menu shows the chord as declared";
}

TEST_F(TavikCommandsTest, WindowAndStateToggles)
{
    item("showMainWindow").trigger();
    EXPECT_EQ(opened, QStringList{"main"});
    // From here the focus hook reports an existing window, so the second trigger must add nothing
    // to the list.
    mainExists = true;
    item("showMainWindow").trigger();
    EXPECT_EQ(opened, QStringList{"main"}) << "an existing window is brought forward instead";
    item("about").trigger();
    item("settings").trigger();
    EXPECT_EQ(opened, (QStringList{"main", "about", "settings"}));
    item("quit").trigger();
    EXPECT_EQ(quits, 1);
    item("manual").trigger();
    EXPECT_EQ(urls, QList<QUrl>{ManualLink::url()});

    item("palette").trigger();
    EXPECT_TRUE(state->isPaletteVisible());
    item("palette").trigger();
    EXPECT_FALSE(state->isPaletteVisible());

    item("sidebar").trigger();
    EXPECT_FALSE(state->isSidebarVisible());
    EXPECT_EQ(item("sidebar").text(), QStringLiteral("사이트 사이드바 보기"));
    item("sidebar").trigger();
    EXPECT_EQ(item("sidebar").text(), QStringLiteral("사이트 사이드바 숨기기"));

    TerminalAppearance& appearance = TerminalAppearance::shared();
    // The appearance is shared by the whole process and its starting value is not fixed, so the
    // test remembers it and checks for a change, not for a certain colour.
    const bool before = appearance.isPureBlack();
    item("pureBlack").trigger();
    EXPECT_NE(appearance.isPureBlack(), before);
    EXPECT_EQ(item("pureBlack").text(), appearance.isPureBlack() ? QStringLiteral("터미널 배경 부드럽게")
                                                                 : QStringLiteral("터미널 배경 완전한 검정"));
    // The second toggle proves the way back and also leaves the shared appearance as it was for
    // the tests that follow.
    item("pureBlack").trigger();
    EXPECT_EQ(appearance.isPureBlack(), before);

    // Import from a configuration that adds nothing still reports its count.
    item("importSSHConfig").trigger();
    EXPECT_EQ(banner(), QStringLiteral("사이트 0개를 가져왔다"));
}

} // namespace
