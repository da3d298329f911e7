// Connecting, disconnecting and installing a public key: how a session reaches its server or
// serial device and lets go of it again.
#include "Tavik/Core/Threads/OffMainThread.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/InstalledKeyUse.h"
#include "Tavik/Sessions/PublicKeyInstallCommand.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/Serial/SerialDeviceResolver.h"
#include "Tavik/Transport/Serial/SerialDeviceScanner.h"
#include "Tavik/Transport/Serial/SerialLineConfig.h"
#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/ShellCapableTransport.h"
#include "Tavik/Transport/TerminalChannel.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <limits>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

namespace tavik {

namespace {

QString localizedText(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

QString describe(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

QString lastPathName(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

void Session::connect()
{
    if (m_closed || m_state.isConnecting() || m_terminal->isRunning())
        return;
    ++m_connectionEpoch;
    if (m_site.isSerial()) {
        connectSerial();
        return;
    }
    setState(ConnectionState::connecting());
    if (!std::dynamic_pointer_cast<ShellCapableTransport>(m_transport)) {
        setState(ConnectionState::failed(localizedText("연결할 수 없습니다.")));
        return;
    }
    m_shellOnItsWay = true;
    openShell(weak_from_this(), m_connectionEpoch);
}

QCoro::Task<> Session::openShell(std::weak_ptr<Session> weak, std::uint64_t epoch)
{
    // The session is held only between waits, never across one: a session let go of while its
    // shell or its first listing is on its way goes at once, and its transport closes with it.
    const auto current = [&weak, epoch] {
        auto self = weak.lock();
        return self && epoch == self->m_connectionEpoch ? self : nullptr;
    };
    if (!current())
        co_return;
    // A disconnection still under way would otherwise close the client this shell is opened on.
    if (m_pendingDisconnect) {
        const QFuture<void> pending = *m_pendingDisconnect;
        if (!pending.isFinished())
            co_await pending;
        if (!current())
            co_return;
    }

    const auto transport = std::dynamic_pointer_cast<ShellCapableTransport>(m_transport);
    std::shared_ptr<TerminalChannel> channel;
    std::optional<QString> failure;
    try {
        channel = co_await transport->openShell(QStringLiteral("xterm-256color"),
                                                m_terminal->engine().columns(), m_terminal->engine().rows());
        if (!channel)
            failure = TransportError::notConnected().localizedDescription();
    } catch (const std::exception& error) {
        failure = describe(error);
    } catch (...) {
        failure = TransportError::notConnected().localizedDescription();
    }

    if (weak.expired()) {
        // Let go of meanwhile: its transport is closed, and the shell goes with it.
        if (channel)
            channel->close();
        co_return;
    }
    if (epoch != m_connectionEpoch) {
        // Disconnected (or reconnected) meanwhile: this attempt binds nothing.
        if (channel)
            discardLateShell(channel);
        co_return;
    }
    m_shellOnItsWay = false;
    if (failure) {
        m_terminal->engine().feed(errorLine(*failure));
        m_terminal->engine().feed(reconnectHintLine());
        setState(ConnectionState::failed(*failure));
        co_return;
    }

    m_terminal->startChannel(channel);
    setState(ConnectionState::connected());

    // The tree keeps itself while it lists.
    const std::shared_ptr<FileTreeModel> tree = m_remoteTree;
    const QList<FileNodePtr> roots = tree->roots();
    for (const FileNodePtr& root : roots) {
        // Listing after a disconnection would only connect the transport again.
        if (!current())
            co_return;
        root->setDidLoad(false);
        co_await tree->load(root);
    }
    auto self = current();
    if (!self)
        co_return;
    QStringList expanded = self->m_site.expandedPaths;
    self.reset();
    co_await tree->restore(std::move(expanded));
}

void Session::discardLateShell(const std::shared_ptr<TerminalChannel>& channel)
{
    channel->close();
    // Unless a newer attempt is using the transport, let go of the connection this shell made.
    if (!m_state.isConnecting() && !m_state.isConnected() && m_transport)
        m_pendingDisconnect = m_transport->disconnect();
}

void Session::disconnect()
{
    ++m_connectionEpoch;
    m_shellOnItsWay = false;
    m_terminal->terminate();
    if (!m_site.isSerial() && m_transport)
        m_pendingDisconnect = m_closed ? m_transport->close() : m_transport->disconnect();
    setState(ConnectionState::idle());
}

QFuture<qsizetype> Session::close()
{
    m_closed = true;
    // The transport is closed before the queue ends the transfer under way: that transfer then
    // finds it closed and is not tried again on a new connection.
    disconnect();
    return m_transfers->close();
}

void Session::connectSerial()
{
    if (!m_site.serialDevice) {
        setState(
            ConnectionState::failed(localizedText("장치를 아직 고르지 않았습니다 — 설정에서 고르십시오")));
        return;
    }
    setState(ConnectionState::connecting());
    openSerial(weak_from_this(), m_connectionEpoch);
}

QCoro::Task<> Session::openSerial(std::weak_ptr<Session> weak, std::uint64_t epoch)
{
    // Walking udev's database takes tens of milliseconds, and a typed path is looked at on disk:
    // both away from the window's thread. The awaited future is a named local: GCC 12 can destroy
    // temporaries of a co_await twice.
    const SerialDeviceIdentity identity = *m_site.serialDevice;
    QFuture<QList<SerialDeviceInfo>> scanning =
        offMainThread(*QThreadPool::globalInstance(), [scan = m_environment.scanSerialDevices, identity] {
            return SerialDeviceScanner::withTypedPath(scan ? scan() : QList<SerialDeviceInfo>{}, identity);
        });
    const QList<SerialDeviceInfo> devices = co_await scanning;
    // Let go of, disconnected or connected again meanwhile: this attempt opens nothing.
    const auto self = weak.lock();
    if (!self || epoch != self->m_connectionEpoch)
        co_return;
    const auto resolution = SerialDeviceResolver::resolve(identity, devices);
    switch (resolution.type()) {
    case SerialDeviceResolver::Resolution::Case::found: {
        const QString path = resolution.device().path;
        SerialLineConfig config;
        // Passed on whole: the port refuses a speed the line cannot take rather than run at
        // another one.
        config.baudRate = m_settings.baudRate;
        config.dataBits = int(m_settings.dataBits);
        config.stopBits = int(m_settings.stopBits);
        config.parity = m_settings.parity;
        config.flowControl = m_settings.flowControl;
        if (const auto error = m_terminal->startSerial(path, config)) {
            setState(ConnectionState::failed(*error));
            co_return;
        }
        setSerialPath(path);
        setState(ConnectionState::connected());
        watchSerialClose(weak, epoch);
        co_return;
    }
    case SerialDeviceResolver::Resolution::Case::ambiguous: {
        QStringList names;
        for (const SerialDeviceInfo& device : resolution.candidates())
            names.append(lastPathName(device.path));
        setState(ConnectionState::failed(
            localizedText("같은 종류의 장치가 여러 개입니다 (%1) — 설정에서 다시 고르십시오")
                .arg(names.join(QStringLiteral(", ")))));
        co_return;
    }
    case SerialDeviceResolver::Resolution::Case::missing:
        setState(ConnectionState::failed(
            localizedText("장치가 꽂혀 있지 않습니다 — 마지막 자리 %1").arg(identity.lastPath)));
        co_return;
    }
}

QCoro::Task<> Session::watchSerialClose(std::weak_ptr<Session> weak, std::uint64_t epoch)
{
    for (;;) {
        auto self = weak.lock();
        if (!self || !self->m_site.isSerial())
            co_return;
        co_await QCoro::sleepFor(self->m_environment.unplugPollInterval);
        // A later connect or disconnect has its own watch, or none.
        if (epoch != self->m_connectionEpoch || !self->m_state.isConnected())
            co_return;
        if (!self->m_terminal->isRunning()) {
            self->setState(
                ConnectionState::failed(localizedText("장치가 빠졌습니다 — 다시 꽂고 접속하십시오")));
            co_return;
        }
    }
}

void Session::installPublicKey(const QString& path)
{
    if (m_closed)
        return;
    if (!m_transport) {
        setState(ConnectionState::failed(localizedText("공개키를 등록할 수 없습니다.")));
        return;
    }
    const bool wasRunning = m_terminal->isRunning();
    // A connection already being made keeps what it has reached.
    if (!wasRunning && !m_state.isConnecting())
        setState(ConnectionState::connecting());
    runKeyInstall(weak_from_this(), path, wasRunning, m_connectionEpoch);
}

QCoro::Task<> Session::runKeyInstall(std::weak_ptr<Session> weak, QString path, bool wasRunning,
                                     std::uint64_t epoch)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    // A disconnect while the key was on its way takes the session out of this attempt's hands, and
    // so does a shell that opened meanwhile or is still on its way (a connection begun before the
    // installation, whichever answer comes first): the state then says what that shell is.
    const auto ownsState = [&] {
        return !wasRunning && epoch == m_connectionEpoch && !m_terminal->isRunning() && !m_shellOnItsWay;
    };
    // A failure the state cannot carry goes into the terminal of that shell, as the success does:
    // the banner that started the installation says nothing of how it ended.
    const auto report = [&](const QString& message) {
        if (ownsState())
            setState(ConnectionState::failed(message));
        else if (wasRunning || epoch == m_connectionEpoch)
            m_terminal->engine().feed(errorLine(message));
    };

    const auto loaded = PublicKeyInstallCommand::load(path);
    if (loaded.error) {
        report(*loaded.error);
        co_return;
    }

    CommandResult result;
    try {
        result = co_await m_transport->run(PublicKeyInstallCommand::command(loaded.keyLine));
    } catch (const std::exception& error) {
        report(describe(error));
        co_return;
    }

    if (result.exitStatus != 0) {
        report(result.stderr.isEmpty() ? localizedText("공개키를 등록하지 못했습니다.") : result.stderr);
        co_return;
    }
    const auto outcome = PublicKeyInstallCommand::outcome(result.stdout);
    if (!outcome) {
        report(localizedText(
            "서버가 공개키 등록 명령 대신 다른 명령을 실행했습니다 — 이 연결이 로그인한 키에 강제 "
            "명령(command=)이 걸려 있을 수 있습니다."));
        co_return;
    }
    // Whether the key works is asked of the server, not assumed: it may read another file than the
    // one written, or hold the key under options that keep this client out.
    const auto use = InstalledKeyUse::of(m_config, path, RealHome::path());
    KeySignIn signIn = KeySignIn::unknown;
    if (use == InstalledKeyUse::Kind::used) {
        try {
            signIn = co_await m_transport->trySignIn(InstalledKeyUse::privateKeyOf(path));
        } catch (...) {
        }
    }
    m_terminal->engine().feed(successLine(
        InstalledKeyUse::installedLine(use, *outcome == PublicKeyInstallCommand::Outcome::present, signIn)));
    // The shell that is running or on its way was opened on the connection that carried the key.
    if (!ownsState())
        co_return;
    setState(ConnectionState::idle());
    connect();
}

} // namespace tavik
