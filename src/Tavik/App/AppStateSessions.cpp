// Opening sessions and arranging a session's panes.
#include "Tavik/App/AppState.h"
#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"
#include "Tavik/App/FolderGrants/LocalFolderAccess.h"
#include "Tavik/App/FolderGrants/SSHFolderAccess.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/RealHome.h"

#include <array>

namespace tavik {

// Opens and reconnects sessions and arranges the panes of the active one. Opening or reconnecting
// looks up the site's resolved settings in the store, and a user's request is recorded through
// userAskedToConnect(), so that the questions the connection raises count as asked for. The zoom,
// focus and tab commands act on the manager's active session and do nothing without one. Settings
// and folder changes go to every open session instead.
bool AppState::isSandboxed() const
{
    return m_environment.folderGrants->isSandboxed();
}

// The panel runs modally on the main thread, so the wait is a plain call here.
bool AppState::ensureSSHFolder() const
{
    return SSHFolderAccess::ensure(*m_environment.folderGrants);
}

void AppState::open(const Site& site, bool force)
{
    // A serial site needs no SSH folder. For the others a refusal ends here, before a session
    // exists.
    if (!site.isSerial() && isSandboxed() && !ensureSSHFolder())
        return;
    const auto settings = m_store->resolved(site);
    const auto session = m_sessions->open(site, settings, force, true);
    userAskedToConnect(*session);
    // Wherever it was asked for (the sidebar, the palette, the empty workspace), the sidebar shows
    // the site the window turned to.
    followActiveSession();
    showBanner(session->site().name);
}

void AppState::openAll(const SiteFolder& folder)
{
    const auto sites = m_store->allSites(folder.id);
    // Sessions add up in m_askedFor as long as m_acts stays the same, so a question from one of
    // them counts as asked for, not just one from the last.
    for (const Site& site : sites)
        userAskedToConnect(*m_sessions->open(site, m_store->resolved(site), false, true));
    showBanner(tr("%1 · 서버 %2개").arg(folder.name, QString::number(sites.size())));
}

void AppState::reconnect(const std::shared_ptr<Session>& session, bool asked)
{
    // A running terminal or a connection under way is left alone, so asking twice does not start a
    // second connection over the first.
    if (!session || session->terminal()->isRunning() || session->state().isConnecting())
        return;
    // Recorded before connect(), so that a question the connection raises already finds its
    // session in m_askedFor.
    if (asked)
        userAskedToConnect(*session);
    if (!session->site().isSerial() && isSandboxed() && !ensureSSHFolder())
        return;
    // Edits made to the site since the session opened apply to the new connection.
    if (const auto site = m_store->site(session->site().id))
        session->refresh(*site, m_store->resolved(*site));
    // A site no longer in the store skips the refresh, and the session connects with what it
    // already holds.
    session->connect();
}

void AppState::passRiskLevels()
{
    for (const auto& session : m_sessions->sessions())
        if (const auto site = m_store->site(session->site().id))
            session->takeRiskLevel(m_store->resolved(*site));
}

void AppState::chooseLocalFolder()
{
    const auto path = LocalFolderAccess::ask(*m_environment.folderGrants);
    if (!path)
        return;
    for (const auto& session : m_sessions->sessions())
        session->localTree()->setRoots({*path});
    QString shown = *path;
    const QString& home = RealHome::path();
    // The slash keeps a sibling such as /home/u2 from being shortened under /home/u, while
    // /home/u/src becomes ~/src. An empty home would match every absolute path, hence the first
    // test.
    if (!home.isEmpty() && (shown == home || shown.startsWith(home + QLatin1Char('/'))))
        shown = QStringLiteral("~") + shown.mid(home.size());
    showBanner(tr("로컬 폴더: %1").arg(DisplayName::of(shown)));
}

void AppState::toggleZoomArea()
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    // Any focus other than the terminal counts as the files area.
    const auto area = session->focus() == PaneID::terminal ? WorkspaceArea::terminal : WorkspaceArea::files;
    const auto& zoom = session->zoom();
    if (zoom.kind() == ZoomState::Kind::area && zoom.workspaceArea() == area)
        session->setZoom(ZoomState::none());
    else
        session->setZoom(ZoomState::area(area));
}

void AppState::toggleZoomPane()
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    const auto& zoom = session->zoom();
    // Compared with the pane focused now: after the focus has moved, a second call zooms the new
    // pane rather than ending the zoom.
    if (zoom.kind() == ZoomState::Kind::pane && zoom.paneID() == session->focus())
        session->setZoom(ZoomState::none());
    else
        session->setZoom(ZoomState::pane(session->focus()));
}

void AppState::moveFocus(MoveDirection direction)
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    // Stays empty where the direction leads nowhere, and the focus is then left as it is.
    std::optional<PaneID> next;
    switch (session->focus()) {
    case PaneID::localFiles:
        if (direction == MoveDirection::down)
            next = PaneID::terminal;
        else if (direction == MoveDirection::right)
            next = PaneID::remoteFiles;
        break;
    case PaneID::remoteFiles:
        if (direction == MoveDirection::down)
            next = PaneID::terminal;
        else if (direction == MoveDirection::left)
            next = PaneID::localFiles;
        break;
    case PaneID::terminal:
        if (direction == MoveDirection::up)
            next = session->lastFilesPane();
        break;
    }
    if (next)
        session->setFocus(*next);
}

void AppState::cycleRightTab(bool forward)
{
    const auto session = m_sessions->active();
    if (!session)
        return;
    static constexpr std::array sshCycle{RightPaneTab::remote, RightPaneTab::commands, RightPaneTab::scraps,
                                         RightPaneTab::memos};
    static constexpr std::array serialCycle{RightPaneTab::commands, RightPaneTab::scraps,
                                            RightPaneTab::memos};
    const bool serial = session->site().isSerial();
    const RightPaneTab* cycle = serial ? serialCycle.data() : sshCycle.data();
    const std::size_t n = serial ? serialCycle.size() : sshCycle.size();
    // A tab that is not in the cycle counts as the first one.
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (cycle[k] == session->rightTab())
            i = k;
    // Adding n first keeps the unsigned index from wrapping below zero: from i = 0 with n = 3,
    // going back gives (0 + 3 - 1) % 3 = 2, the last tab.
    const RightPaneTab next = cycle[forward ? (i + 1) % n : (i + n - 1) % n];
    if (next != session->rightTab())
        session->setRightTab(next);
}

} // namespace tavik
