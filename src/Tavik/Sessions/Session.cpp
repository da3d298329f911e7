#include "Tavik/Sessions/Session.h"

#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/ChangedFolders.h"
#include "Tavik/Sessions/SessionConnectionSettings.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/Serial/SerialBaud.h"
#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QPointer>

#include <QCoro/QCoroTimer>

namespace tavik {

namespace {

// A server's words may span lines and end with a line break: each of its lines starts at the left
// edge, and the message ends where the line ends.
QByteArray colouredLine(const char* colour, const QString& message)
{
    QByteArray text = message.toUtf8();
    text.replace("\r\n", "\n");
    while (text.endsWith('\n'))
        text.chop(1);
    text.replace("\n", "\r\n");
    return QByteArrayLiteral("\r\n\x1b[") + colour + 'm' + text + QByteArrayLiteral("\x1b[0m\r\n");
}

QString lastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

std::shared_ptr<Session> Session::create(const Site& site, const ResolvedSettings& settings,
                                         SessionEnvironment environment)
{
    auto session = std::make_shared<Session>(Passkey{}, site, settings, std::move(environment));
    session->build();
    return session;
}

Session::Session(Passkey, const Site& site, const ResolvedSettings& settings, SessionEnvironment environment)
    : m_id(QUuid::createUuid()), m_site(site), m_settings(settings), m_connectionSettings(settings),
      m_environment(std::move(environment))
{}

Session::~Session()
{
    // A session let go of without a close (the application quitting) sends nothing more either:
    // work still under way on its transport finds it closed.
    if (m_transport && !m_closed)
        m_transport->close();
    if (m_transfers)
        m_transfers->close();
}

QByteArray Session::errorLine(const QString& message)
{
    return colouredLine("31", message);
}

QByteArray Session::successLine(const QString& message)
{
    return colouredLine("32", message);
}

QByteArray Session::reconnectHintLine()
{
    return QByteArrayLiteral("\x1b[90m") +
           QCoreApplication::translate("Tavik", "아무 키나 누르면 다시 접속합니다.").toUtf8() +
           QByteArrayLiteral("\x1b[0m\r\n");
}

QByteArray Session::signInNoticeLines(const QString& text)
{
    QString lines = text;
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QByteArray shown;
    for (const QString& line : lines.split(QLatin1Char('\n')))
        shown += DisplayName::of(line).toUtf8() + QByteArrayLiteral("\r\n");
    return shown;
}

EmbeddedTransportConfig Session::currentConfig() const
{
    EmbeddedTransportConfig config = SessionConnectionSettings::make(m_site, m_settings, m_environment);
    config.sessionID = m_id;
    return config;
}

void Session::applyQueueSettings()
{
    m_transfers->embedded = std::dynamic_pointer_cast<FileTransferTransport>(m_transport);
    m_transfers->backupBeforeOverwrite = m_settings.backupBeforeOverwrite;
    m_transfers->useRemoteTrash = m_settings.remoteTrash;
    m_transfers->uploadHook = m_settings.uploadHook;
    m_transfers->sudoPaths = m_settings.sudoPaths;
}

void Session::refresh(const Site& site, const ResolvedSettings& settings)
{
    // A closed session makes no transport: a new one would connect again.
    if (m_closed || site.id != m_site.id)
        return;
    takeRiskLevel(settings);
    if (m_terminal->isRunning() || m_state.isConnecting())
        return;
    // Every waiting transfer was queued for the server this connection reaches, and the one under
    // way needs its connection: the edit waits until the queue has run empty.
    if (m_transfers->isRunning())
        return;
    // Compared with what the connection was made of: a risk level taken since may still change it
    // (production never skips the host-key check).
    if (site == m_site && settings == m_connectionSettings)
        return;
    m_site = site;
    m_settings = settings;
    m_connectionSettings = settings;
    const auto config = currentConfig();
    if (config != m_config && EmbeddedTransportRegistry::factory) {
        // The old connection goes to the old place; nothing of it is reused.
        if (m_transport)
            m_pendingDisconnect = m_transport->disconnect();
        m_config = config;
        m_transport = EmbeddedTransportRegistry::factory(config);
        watchSignIn();
        m_remoteTree->setTransport(m_transport);
    }
    applyQueueSettings();
    emit siteChanged();
}

void Session::takeRiskLevel(const ResolvedSettings& settings)
{
    if (settings.risk == m_settings.risk && settings.color == m_settings.color &&
        settings.rawColor == m_settings.rawColor)
        return;
    m_settings.risk = settings.risk;
    m_settings.color = settings.color;
    m_settings.rawColor = settings.rawColor;
    emit siteChanged();
}

void Session::watchSignIn()
{
    if (!m_transport)
        return;
    // Only a connection being made moves on to sign-in; a report after it ended changes nothing.
    m_transport->setSignInObserver([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->m_state.isConnecting())
            self->setState(ConnectionState::signingIn());
    });
    m_transport->setSignInNoticeObserver([weak = weak_from_this()](const QString& text) {
        if (const auto self = weak.lock(); self && self->m_terminal)
            self->m_terminal->engine().feed(signInNoticeLines(text));
    });
}

void Session::build()
{
    const std::weak_ptr<Session> weak = weak_from_this();

    m_diff = std::make_shared<DiffIndex>();
    const auto clock =
        m_environment.clock ? m_environment.clock : [] { return QDateTime::currentDateTime(); };
    m_console = std::make_shared<ConsoleRecorder>(clock);
    m_rightTab = m_site.isSerial() ? RightPaneTab::commands : RightPaneTab::remote;
    m_localTree = std::make_shared<FileTreeModel>(FileTreeModel::Source::local, nullptr);

    m_config = currentConfig();
    if (EmbeddedTransportRegistry::factory)
        m_transport = EmbeddedTransportRegistry::factory(m_config);
    watchSignIn();

    m_remoteTree = std::make_shared<FileTreeModel>(FileTreeModel::Source::remote, m_transport);
    m_terminal = std::make_shared<TerminalModel>();
    m_transfers = std::make_shared<TransferQueue>();

    applyQueueSettings();
    // The queue, the trees and the index all belong to this session, so holding them is safe. A
    // batch of any size lists each folder it changed a few times and redraws the marks as often,
    // not once per item.
    const auto changed = std::make_shared<ChangedFolders>(
        [local = m_localTree, remote = m_remoteTree, diff = m_diff](const QStringList& paths) {
            for (const QString& path : paths) {
                local->invalidate(path);
                remote->invalidate(path);
            }
            diff->rebuild(*local, *remote);
        },
        [queue = std::weak_ptr<TransferQueue>(m_transfers)] {
            const auto running = queue.lock();
            return running && running->isRunning();
        },
        m_environment.relistHoldInterval);
    m_transfers->onPathChanged = [changed](const QString& path) { changed->note(path); };
    m_transfers->onQueueDrained = [weak, changed] {
        changed->flush();
        if (auto self = weak.lock(); self && self->onQueueDrained)
            self->onQueueDrained(self);
    };
    m_transfers->onItemNeedsWord = [weak](const TransferItemPtr& item) {
        if (auto self = weak.lock(); self && self->onTransferNeedsWord)
            self->onTransferNeedsWord(self, item);
    };

    m_remoteTree->onEntriesLeftOut = [weak](const QString& path, const QString& note) {
        if (auto self = weak.lock(); self && self->onListingNeedsWord)
            self->onListingNeedsWord(self, path, note);
    };

    const auto rebuildDiff = [local = std::weak_ptr<FileTreeModel>(m_localTree),
                              remote = std::weak_ptr<FileTreeModel>(m_remoteTree),
                              diff = std::weak_ptr<DiffIndex>(m_diff)] {
        const auto l = local.lock();
        const auto r = remote.lock();
        const auto d = diff.lock();
        if (l && r && d)
            d->rebuild(*l, *r);
    };
    m_localTree->onDidLoad = rebuildDiff;
    m_remoteTree->onDidLoad = rebuildDiff;
    // The marks are measured from the first roots: a pin added or taken away changes what they
    // compare, before any listing says so.
    QObject::connect(m_localTree.get(), &FileTreeModel::rootsChanged, this, rebuildDiff);
    QObject::connect(m_remoteTree.get(), &FileTreeModel::rootsChanged, this, rebuildDiff);
    m_localTree->onDidExpand = [weak](const QString& path) {
        if (auto self = weak.lock())
            self->mirrorExpansion(FileTreeModel::Source::local, path);
    };
    m_remoteTree->onDidExpand = [weak](const QString& path) {
        if (auto self = weak.lock())
            self->mirrorExpansion(FileTreeModel::Source::remote, path);
    };
    m_terminal->onDirectoryChanged = [weak](const QString& path) {
        if (auto self = weak.lock(); self && self->m_followsTerminal)
            self->m_remoteTree->reveal(path);
    };

    m_localTree->setRoots({m_environment.localRootPath ? m_environment.localRootPath() : QString()});
    if (!m_settings.pins.isEmpty())
        m_remoteTree->setRoots(m_settings.pins);
    else
        m_remoteTree->setRoots({m_site.lastPath.value_or(m_settings.defaultRemotePath)});

    // A shell that ends takes the session's connection with it: the state says how it ended. A
    // serial line watches its own end.
    QObject::connect(m_terminal.get(), &TerminalModel::streamEnded, this,
                     [this](const QString& message, bool finished) {
                         if (m_site.isSerial() || !m_state.isConnected())
                             return;
                         setState(finished ? ConnectionState::idle() : ConnectionState::failed(message));
                     });
    m_terminal->onInput = [console = m_console](const QByteArray& bytes, bool isSecret) {
        console->noteInput(bytes, isSecret);
    };
    m_terminal->onOutput = [console = m_console](const QByteArray& bytes) { console->noteOutput(bytes); };
    m_terminal->onBracketedPaste = [console = m_console](bool on) { console->noteBracketedPaste(on); };
    const QPointer<TerminalModel> terminal(m_terminal.get());
    m_console->currentInputLine = [terminal]() -> QString {
        return terminal ? terminal->engine().currentLineText() : QString();
    };
    m_console->cursorPlace = [terminal] {
        return terminal ? ScreenPlace::ofCursor(terminal->engine()) : ScreenPlace{};
    };
    m_console->screenText = [terminal](const ScreenPlace& from, const ScreenPlace& to) {
        return terminal ? ScreenPlace::text(terminal->engine(), from, to) : QString();
    };
}

void Session::setState(const ConnectionState& state)
{
    // Keys typed while the connection is made go to its shell; a connection that fails or is given
    // up takes none of them along to a later one.
    if (state.isConnecting())
        m_terminal->holdInput();
    else if (!state.isConnected())
        m_terminal->dropHeldInput();
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void Session::setFocus(PaneID pane)
{
    const bool changed = m_focus != pane;
    m_focus = pane;
    if (changed)
        emit focusChanged();
    if ((pane == PaneID::localFiles || pane == PaneID::remoteFiles) && pane != m_lastFilesPane)
        setLastFilesPane(pane);
    emit focusAssigned();
}

void Session::setLastFilesPane(PaneID pane)
{
    if (m_lastFilesPane == pane)
        return;
    m_lastFilesPane = pane;
    emit lastFilesPaneChanged();
}

void Session::setRightTab(RightPaneTab tab)
{
    if (m_rightTab == tab)
        return;
    m_rightTab = tab;
    emit rightTabChanged();
}

void Session::setZoom(const ZoomState& zoom)
{
    if (m_zoom == zoom)
        return;
    m_zoom = zoom;
    emit zoomChanged();
}

void Session::setSplitRatio(double ratio)
{
    if (m_splitRatio == ratio)
        return;
    m_splitRatio = ratio;
    emit splitRatioChanged();
}

void Session::setFollowsTerminal(bool follows)
{
    if (m_followsTerminal == follows)
        return;
    m_followsTerminal = follows;
    emit followsTerminalChanged();
}

void Session::setSerialPath(const std::optional<QString>& path)
{
    if (m_serialPath == path)
        return;
    m_serialPath = path;
    emit serialPathChanged();
}

void Session::setMirroring(bool mirroring)
{
    if (m_isMirroring == mirroring)
        return;
    m_isMirroring = mirroring;
    emit isMirroringChanged();
}

void Session::mirrorExpansion(FileTreeModel::Source from, const QString& path)
{
    if (!m_diff->followsOtherPane() || m_isMirroring)
        return;
    const auto relative = m_diff->relativePath(path, from);
    if (!relative || relative->isEmpty())
        return;
    const auto& target = from == FileTreeModel::Source::local ? m_remoteTree : m_localTree;
    if (target->roots().isEmpty())
        return;
    const QString targetPath = PathWords::join(target->roots().first()->path(), *relative);
    setMirroring(true);
    target->reveal(targetPath);
    holdMirroring(shared_from_this());
}

QCoro::Task<> Session::holdMirroring(std::shared_ptr<Session> self)
{
    co_await QCoro::sleepFor(self->m_environment.mirrorHoldInterval);
    self->setMirroring(false);
}

QString Session::serialLine(const Site& site, const std::optional<QString>& openPath, qint64 baudRate)
{
    QString device;
    if (openPath)
        device = lastPathComponent(*openPath);
    else if (site.serialDevice)
        device = site.serialDevice->name ? *site.serialDevice->name
                                         : lastPathComponent(site.serialDevice->lastPath);
    else
        device = QCoreApplication::translate("Tavik", "장치 없음");
    return device + QStringLiteral(" · ") + SerialBaud::display(baudRate) + QStringLiteral(" bps");
}

QString Session::statusLine() const
{
    if (m_site.isSerial())
        return serialLine(m_site, m_serialPath, m_settings.baudRate);
    const QString where =
        m_settings.username ? *m_settings.username + QLatin1Char('@') + m_site.host : m_site.host;
    return where + QStringLiteral(" : ") + DisplayName::of(m_remoteTree->currentPath());
}

} // namespace tavik
