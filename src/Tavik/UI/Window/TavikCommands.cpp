/*
 * Builds the menus in the constructor and ties each command to a call on the application state,
 * the active session or the window callbacks. The object name given to an action is its key:
 * action() finds it by that name, and refresh() uses those lookups to rewrite titles and enabled
 * states. refresh() runs when one of the top-level menus is about to open and also on change
 * signals, because a shortcut can fire while no menu is open. As the active session changes,
 * followActiveSession() moves the per-session connections to the new one and then refreshes.
 */
#include "Tavik/UI/Window/TavikCommands.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Extras/CheckForUpdatesViewModel.h"
#include "Tavik/App/Extras/ManualLink.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Files/ManifestStore.h"
#include "Tavik/Features/Terminal/TerminalAppearance.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Extras/AboutMenuItem.h"
#include "Tavik/UI/Extras/CheckForUpdatesButton.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Window/EditTarget.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>

namespace tavik {

namespace {

QString uiText(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

// Bit flags, combined with | into the modifiers argument of add().
constexpr unsigned cmd = MenuChord::command;
constexpr unsigned shift = MenuChord::shift;
constexpr unsigned opt = MenuChord::option;
constexpr unsigned ctrl = MenuChord::control;

} // namespace

// The order matters at the end: refresh() looks actions up by name and uses the result at once, so
// followActiveSession(), which calls it, may run only after every action named there has been
// created.
TavikCommands::TavikCommands(AppState& state, Windows windows, QObject* parent)
    : QObject(parent), m_state(state), m_windows(std::move(windows))
{
    // The manual command calls openUrl without testing it, so an empty callback is replaced here
    // by the desktop's own URL handler.
    if (!m_windows.openUrl) {
        m_windows.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    // The menus are created without a parent, so m_menus is the list the destructor deletes them
    // from. Its order is also the order in the menu bar.
    const auto menu = [this](const QString& title) {
        auto* created = new QMenu(title);
        m_menus.append(created);
        connect(created, &QMenu::aboutToShow, this, &TavikCommands::refresh);
        return created;
    };

    // The application's own menu: about, the update check, settings and quitting.
    QMenu* app = menu(QStringLiteral("Tavik"));
    auto* about = new AboutMenuItem(m_windows.openWindow, app);
    // This item and the update check below are not made by add(), so their object names are set by
    // hand for action() to find them.
    about->setObjectName(QStringLiteral("about"));
    app->addAction(about);
    app->addSeparator();
    m_updates = std::make_unique<CheckForUpdatesViewModel>();
    auto* updates = new CheckForUpdatesButton(*m_updates, app);
    updates->setObjectName(QStringLiteral("checkForUpdates"));
    app->addAction(updates);
    app->addSeparator();
    add(app, "settings", uiText("설정…"), Qt::Key_Comma, cmd, [this] {
        if (m_windows.openSettings) {
            m_windows.openSettings();
        }
    });
    app->addSeparator();
    add(app, "quit", uiText("Tavik 종료"), Qt::Key_Q, cmd, [this] {
        if (m_windows.quit) {
            m_windows.quit();
        }
    });

    QMenu* file = menu(uiText("파일"));
    // Four commands share the N key and differ only in their modifiers: cmd alone here, ctrl and
    // shift added in the next two, and opt for "newFolderInPane" further down. A new command on N
    // must avoid all four.
    add(file, "newSite", uiText("서버 추가"), Qt::Key_N, cmd, [this] { m_state.newSite(std::nullopt); });
    add(file, "newSerialSite", uiText("직렬 콘솔 추가"), Qt::Key_N, ctrl | cmd,
        [this] { m_state.newSerialSite(std::nullopt); });
    add(file, "newFolder", uiText("폴더 만들기"), Qt::Key_N, shift | cmd,
        [this] { m_state.newFolder(std::nullopt); });
    file->addSeparator();
    // The import runs first, and its result is turned into the sentence that the banner shows.
    add(file, "importSSHConfig", uiText("사이트 가져오기…"), Qt::Key_I, shift | cmd,
        [this] { m_state.showBanner(m_state.importSSHConfig().sentence()); });
    file->addSeparator();
    add(file, "editSelectedSite", uiText("이 서버 설정…"), Qt::Key_I, cmd,
        [this] { m_state.editSelectedSite(); });

    // Copy, paste and select all act on the widget with the keyboard; in the terminal they are its
    // own chords (plain Ctrl+C stays the shell's).
    QMenu* edit = menu(uiText("편집"));
    const auto editItem = [this, edit](const char* name, const QString& title, EditTarget::Action action,
                                       KeyCatcher::Chord chord) {
        // Key 0 makes add() leave the chord out. It is taken from KeyCatcher just below instead,
        // so the menu cannot drift from the chord defined there, and it is stored in the same two
        // places add() would use.
        QAction* item = add(edit, QLatin1String(name), title, 0, 0,
                            [action] { EditTarget::perform(action, QApplication::focusWidget()); });
        const MenuChord written = KeyCatcher::menuChord(chord);
        item->setShortcut(written.sequence());
        item->setProperty(MenuChord::actionProperty, QVariant::fromValue(written));
        m_editItems.append({item, action});
    };
    editItem("copy", uiText("복사"), EditTarget::Action::copy, KeyCatcher::Chord::copy);
    editItem("paste", uiText("붙여넣기"), EditTarget::Action::paste, KeyCatcher::Chord::paste);
    edit->addSeparator();
    editItem("selectAll", uiText("전체 선택"), EditTarget::Action::selectAll, KeyCatcher::Chord::selectAll);
    // The open menu shows what the focused widget can do; closed, every chord stays live and the
    // item checks when it fires.
    connect(edit, &QMenu::aboutToShow, this, [this] {
        for (const auto& [item, action] : std::as_const(m_editItems))
            item->setEnabled(EditTarget::canPerform(action, QApplication::focusWidget()));
    });
    // A disabled action ignores its shortcut, so an item greyed out while the menu was open would
    // stay dead to the keyboard if it were not enabled again here.
    connect(edit, &QMenu::aboutToHide, this, [this] {
        for (const auto& [item, action] : std::as_const(m_editItems))
            item->setEnabled(true);
    });

    QMenu* view = menu(uiText("보기"));
    add(view, "fontLarger", uiText("글자 크게"), Qt::Key_Plus, cmd,
        [] { Typography::shared().stepLarger(); });
    // Does the same as "fontLarger". add() gives an action a single chord, so the = key needs an
    // action of its own, and refresh() has to enable and disable the two together.
    add(view, "fontLargerEqual", uiText("글자 크게 (=)"), Qt::Key_Equal, cmd,
        [] { Typography::shared().stepLarger(); });
    add(view, "fontSmaller", uiText("글자 작게"), Qt::Key_Minus, cmd,
        [] { Typography::shared().stepSmaller(); });
    // Created with an empty title, like "sidebar", "pureBlack", "diff" and "followTerminal": their
    // texts depend on the current state, and refresh() writes them.
    add(view, "fontReset", QString(), Qt::Key_0, cmd, [] { Typography::shared().reset(); });
    view->addSeparator();
    add(view, "zoomArea", uiText("확대 / 복귀"), Qt::Key_Return, cmd, [this] { m_state.toggleZoomArea(); });
    add(view, "zoomPane", uiText("이 패널만 확대"), Qt::Key_Return, opt | cmd,
        [this] { m_state.toggleZoomPane(); });
    view->addSeparator();
    add(view, "sidebar", QString(), Qt::Key_S, shift | cmd,
        [this] { m_state.setSidebarVisible(!m_state.isSidebarVisible()); });
    view->addSeparator();
    add(view, "pureBlack", QString(), 0, 0, [] {
        TerminalAppearance& appearance = TerminalAppearance::shared();
        appearance.setIsPureBlack(!appearance.isPureBlack());
    });
    add(view, "clearTerminal", uiText("터미널 지우기"), Qt::Key_L, cmd, [this] {
        // The chord can fire with no session active, so the session is tested here even though
        // refresh() disables the item in that case.
        if (const auto session = active()) {
            session->terminal()->engine().clearViewport();
        }
    });
    view->addSeparator();
    // Up is the negative step because the split ratio is the files' share of the height, measured
    // from the top (WorkspaceView::rows): a smaller share moves the line up.
    add(view, "splitUp", uiText("분할선 위로"), Qt::Key_Up, opt | cmd, [this] { m_state.nudgeSplit(-0.05); });
    add(view, "splitDown", uiText("분할선 아래로"), Qt::Key_Down, opt | cmd,
        [this] { m_state.nudgeSplit(0.05); });
    view->addSeparator();
    add(view, "nextTab", uiText("오른쪽 패널 다음 탭"), Qt::Key_BracketRight, cmd,
        [this] { m_state.cycleRightTab(true); });
    add(view, "previousTab", uiText("오른쪽 패널 이전 탭"), Qt::Key_BracketLeft, cmd,
        [this] { m_state.cycleRightTab(false); });

    QMenu* go = menu(uiText("이동"));
    add(go, "palette", uiText("어디로 갈까…"), Qt::Key_K, cmd,
        [this] { m_state.setPaletteVisible(!m_state.isPaletteVisible()); });
    go->addSeparator();
    add(go, "focusLeft", uiText("왼쪽 패널"), Qt::Key_Left, ctrl | cmd,
        [this] { m_state.moveFocus(MoveDirection::left); });
    add(go, "focusRight", uiText("오른쪽 패널"), Qt::Key_Right, ctrl | cmd,
        [this] { m_state.moveFocus(MoveDirection::right); });
    add(go, "focusUp", uiText("위 패널"), Qt::Key_Up, ctrl | cmd,
        [this] { m_state.moveFocus(MoveDirection::up); });
    add(go, "focusDown", uiText("아래 패널"), Qt::Key_Down, ctrl | cmd,
        [this] { m_state.moveFocus(MoveDirection::down); });
    go->addSeparator();
    // Qt numbers the digit keys consecutively, so number 3 gives the name "session3" and the key
    // Qt::Key_0 + 3, which is Qt::Key_3. The 0 key itself belongs to "fontReset". The lambda
    // copies number, as the loop variable is gone by the time it runs.
    for (int number = 1; number <= 9; ++number) {
        add(go, QStringLiteral("session%1").arg(number), uiText("세션 %1").arg(number), Qt::Key_0 + number,
            cmd, [this, number] { switchToSession(number); });
    }

    QMenu* transfer = menu(uiText("전송"));
    // The arrows match the workspace, where the local pane is on the left and the remote one on
    // the right. The same arrows with ctrl instead of opt move the focus.
    add(transfer, "upload", uiText("오른쪽으로 보내기 (업로드)"), Qt::Key_Right, opt | cmd,
        [this] { m_state.transfer(TransferDirection::upload); });
    add(transfer, "download", uiText("왼쪽으로 가져오기 (다운로드)"), Qt::Key_Left, opt | cmd,
        [this] { m_state.transfer(TransferDirection::download); });
    transfer->addSeparator();
    add(transfer, "clearFinished", uiText("끝난 전송 지우기"), 0, 0, [this] {
        if (const auto session = active()) {
            session->transfers()->clearFinished();
        }
    });
    transfer->addSeparator();
    // The entries depend on the active session, so they are rebuilt each time this submenu is
    // about to open. It is not in m_menus: action() finds the submenu's own item, "manifests", but
    // not the entries inside it.
    m_manifests = transfer->addMenu(uiText("적하목록"));
    m_manifests->menuAction()->setObjectName(QStringLiteral("manifests"));
    connect(m_manifests, &QMenu::aboutToShow, this, &TavikCommands::rebuildManifests);
    add(transfer, "runLastManifest", uiText("마지막 적하목록 다시 보내기"), Qt::Key_U, shift | cmd,
        [this] { m_state.runLastManifest(); });
    transfer->addSeparator();
    add(transfer, "diff", QString(), Qt::Key_Y, shift | cmd, [this] { m_state.toggleDiff(); });

    QMenu* panes = menu(uiText("파일 패널"));
    add(panes, "togglePin", uiText("이 경로를 핀에 꽂기 / 빼기"), Qt::Key_D, cmd,
        [this] { m_state.togglePinAtSelection(); });
    add(panes, "refresh", uiText("새로 읽기"), Qt::Key_R, cmd, [this] { m_state.refreshFocusedTree(); });
    add(panes, "newFolderInPane", uiText("파일 패널에 새 폴더…"), Qt::Key_N, opt | cmd,
        [this] { m_state.requestNewFolder(); });
    add(panes, "rename", uiText("이름 바꾸기…"), 0, 0, [this] { m_state.requestRename(); });
    add(panes, "delete", uiText("지우기…"), Qt::Key_Backspace, cmd, [this] { m_state.requestDelete(); });
    panes->addSeparator();
    add(panes, "viewMode", uiText("트리 ↔ 목록 보기"), Qt::Key_T, opt | cmd, [this] {
        // There may be no focused tree, and then the command does nothing. The two zoom commands
        // below follow the same rule.
        if (const auto tree = m_state.focusedTree()) {
            tree->toggleViewMode();
        }
    });
    panes->addSeparator();
    add(panes, "zoomIn", uiText("이 폴더로 파고들기"), Qt::Key_Down, cmd, [this] {
        if (const auto tree = m_state.focusedTree()) {
            tree->zoomIntoSelection();
        }
    });
    add(panes, "zoomOut", uiText("한 단계 되돌리기"), Qt::Key_Up, cmd, [this] {
        if (const auto tree = m_state.focusedTree()) {
            tree->zoomOut();
        }
    });
    panes->addSeparator();
    add(panes, "insertPath", uiText("경로를 터미널에 넣기"), Qt::Key_V, shift | cmd,
        [this] { m_state.insertSelectedPathIntoTerminal(); });
    panes->addSeparator();
    add(panes, "remoteSearch", uiText("서버에서 찾기…"), Qt::Key_F, shift | cmd,
        [this] { m_state.setRemoteSearchSession(active()); });
    add(panes, "followTerminal", QString(), Qt::Key_L, shift | cmd, [this] {
        if (const auto session = active()) {
            session->setFollowsTerminal(!session->followsTerminal());
        }
    });

    QMenu* window = menu(uiText("윈도우"));
    add(window, "showMainWindow", uiText("Tavik 창 보기"), 0, 0, [this] {
        // Opening "main" makes a new window each time, so an existing one is looked for first. A
        // missing focus callback counts as not focused.
        const bool focused = m_windows.focusExistingMain && m_windows.focusExistingMain();
        if (!focused && m_windows.openWindow) {
            m_windows.openWindow(QStringLiteral("main"));
        }
    });
    window->addSeparator();
    add(window, "closeSession", uiText("이 세션 닫기"), Qt::Key_W, shift | cmd, [this] {
        // The identifier is optional: with no active session there is nothing to close.
        if (const auto id = m_state.sessions().activeID()) {
            m_state.sessions().close(*id);
        }
    });

    QMenu* help = menu(uiText("도움말"));
    QAction* manual = add(help, "manual", uiText("Tavik 사용 설명서"), Qt::Key_Question, cmd, [this] {
        // Without a browser nothing would open and nothing would say why.
        if (!m_windows.openUrl(ManualLink::url())) {
            m_state.showBanner(uiText("브라우저를 열 수 없습니다."));
        }
    });
    // "?" is typed with Shift, and an X11 keyboard names Ctrl+Shift+/ by the symbol with the Shift
    // that made it taken out: Ctrl+?, never Ctrl+Shift+?.
    manual->setShortcuts({manual->shortcut(), QKeySequence(Qt::ControlModifier | Qt::Key_Question)});

    // Enabled states must be right before a menu opens, because shortcuts fire without one.
    connect(&Typography::shared(), &Typography::scaleChanged, this, &TavikCommands::refresh);
    connect(&TerminalAppearance::shared(), &TerminalAppearance::isPureBlackChanged, this,
            &TavikCommands::refresh);
    connect(&m_state, &AppState::isSidebarVisibleChanged, this, &TavikCommands::refresh);
    // Both signals go to followActiveSession() and not straight to refresh(), because the
    // connections tied to the session have to be moved as well as the titles rewritten.
    connect(&m_state.sessions(), &SessionManager::activeIDChanged, this, &TavikCommands::followActiveSession);
    connect(&m_state.sessions(), &SessionManager::sessionsChanged, this, &TavikCommands::followActiveSession);
    // No signal has fired yet, so this first call connects to a session that is already active and
    // fills in the titles that were created empty.
    followActiveSession();
}

// Menus placed in a menu bar are deleted here too, since adding an existing QMenu to a QMenuBar
// does not hand over its ownership. The body runs before the members are destroyed, so the menus
// are gone while m_updates still exists.
TavikCommands::~TavikCommands()
{
    qDeleteAll(m_menus);
}

// Creates the action inside the menu, which owns it. Key 0 means no chord, and then neither the
// shortcut nor the property is set. The name should be unique across the menus, because action()
// returns the first match, and the function must not be empty, because it is called untested.
QAction* TavikCommands::add(QMenu* menu, const QString& name, const QString& title, int key,
                            unsigned modifiers, std::function<void()> action)
{
    QAction* created = menu->addAction(title);
    created->setObjectName(name);
    // By default Qt guesses a role from the title and on macOS may move items such as settings or
    // quit to another menu. NoRole keeps each one where it was added.
    created->setMenuRole(QAction::NoRole);
    if (key != 0) {
        const MenuChord written{key, modifiers};
        created->setShortcut(written.sequence());
        // The chord is kept in its own form beside the shortcut, so code that holds only the
        // action can read back the key and modifiers it was written with.
        created->setProperty(MenuChord::actionProperty, QVariant::fromValue(written));
    }
    connect(created, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return created;
}

// Only lists the menus in the bar; this object must outlive their use there, because its
// destructor deletes them.
void TavikCommands::install(QMenuBar* bar)
{
    for (QMenu* menu : m_menus) {
        bar->addMenu(menu);
    }
}

// Searches the top level of each menu in order and returns the first match, or null for an unknown
// name. refresh() does not test for null, so renaming an action means changing its name there too.
QAction* TavikCommands::action(const QString& name) const
{
    for (QMenu* menu : m_menus) {
        for (QAction* candidate : menu->actions()) {
            if (candidate->objectName() == name) {
                return candidate;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<Session> TavikCommands::active() const
{
    return m_state.sessions().active();
}

// The old connections are dropped first; otherwise each switch would add another set, and a
// session no longer active would go on triggering refreshes. Disconnecting one whose sender has
// already been destroyed does nothing.
void TavikCommands::followActiveSession()
{
    for (const auto& connection : m_sessionConnections) {
        disconnect(connection);
    }
    m_sessionConnections.clear();
    if (const auto session = active()) {
        m_sessionConnections << connect(session.get(), &Session::followsTerminalChanged, this,
                                        &TavikCommands::refresh);
        // A session may have no diff index, and then only its terminal setting is followed.
        if (session->diff()) {
            m_sessionConnections << connect(session->diff().get(), &DiffIndex::isEnabledChanged, this,
                                            &TavikCommands::refresh);
        }
    }
    refresh();
}

// Works everything out from the current state and remembers nothing between calls, so it may be
// called repeatedly and from any of the signals.
void TavikCommands::refresh()
{
    const Typography& typography = Typography::shared();
    const auto session = active();
    const bool hasSession = session != nullptr;

    // Larger is available below a scale of 1.7 and smaller above 0.85. At exactly 1.7 both larger
    // actions go off, along with their shortcuts, while smaller stays on.
    action("fontLarger")->setEnabled(typography.scale() < 1.7);
    action("fontLargerEqual")->setEnabled(typography.scale() < 1.7);
    action("fontSmaller")->setEnabled(typography.scale() > 0.85);
    action("fontReset")->setText(uiText("글자 크기 되돌리기 (%1)").arg(typography.displayString()));
    action("sidebar")->setText(m_state.isSidebarVisible() ? uiText("사이트 사이드바 숨기기")
                                                          : uiText("사이트 사이드바 보기"));
    action("pureBlack")
        ->setText(TerminalAppearance::shared().isPureBlack() ? uiText("터미널 배경 부드럽게")
                                                             : uiText("터미널 배경 완전한 검정"));
    for (const char* name : {"editSelectedSite", "clearTerminal", "nextTab", "previousTab"}) {
        action(QLatin1String(name))->setEnabled(hasSession);
    }
    // The tests run left to right, so a missing session or diff index is never dereferenced and
    // counts as off. The title then offers the opposite of the current state.
    const bool diffOn = hasSession && session->diff() && session->diff()->isEnabled();
    action("diff")->setText(diffOn ? uiText("차이 표시 끄기") : uiText("차이 표시 켜기"));
    const bool follows = hasSession && session->followsTerminal();
    action("followTerminal")
        ->setText(follows ? uiText("터미널 따라가기 끄기") : uiText("터미널 따라가기 켜기"));
}

// Empties the submenu and fills it for the active session. With no session it stays empty; with a
// session but no manifests it gets one disabled line of explanation.
void TavikCommands::rebuildManifests()
{
    m_manifests->clear();
    const auto session = active();
    if (!session) {
        return;
    }
    // Looked up by site and not by session, so two sessions on the same site list the same
    // manifests.
    const QList<Manifest> manifests = m_state.manifests().manifests(session->site().id);
    if (manifests.isEmpty()) {
        QAction* placeholder =
            m_manifests->addAction(uiText("아직 없다 — 여러 곳에 나눠 보내고 나면 저장을 제안한다"));
        placeholder->setEnabled(false);
        return;
    }
    for (const Manifest& manifest : manifests) {
        // Shown verbatim: an "&" in a name is no mnemonic.
        QAction* item =
            m_manifests->addAction(QString(manifest.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Runs for the session that was active when the list was built.
        const std::weak_ptr<Session> owner = session;
        // The manifest is copied into the lambda because the list is local to this call. The
        // session is held weakly, so an entry does not keep a closed one alive; once it is gone,
        // lock() yields nothing and the click has no effect.
        connect(item, &QAction::triggered, this, [this, manifest, owner] {
            if (const auto target = owner.lock()) {
                m_state.prepare(manifest, target);
            }
        });
    }
}

// Menu numbers start at 1 and session indexes at 0, so "session3" activates index 2. The banner
// names whichever session is active afterwards, and with none active nothing is shown.
void TavikCommands::switchToSession(int number)
{
    SessionManager& sessions = m_state.sessions();
    sessions.activate(number - 1);
    if (const auto session = sessions.active()) {
        m_state.followActiveSession();
        m_state.showBanner(session->site().name);
    }
}

} // namespace tavik
