#pragma once

#include "Tavik/Core/ResolvedSettings.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Core/Workspace/RightPaneTab.h"
#include "Tavik/Core/Workspace/ZoomState.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/ConnectionState.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"
#include "Tavik/Transport/Transfers/TransferItem.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class ConsoleRecorder;
class DiffIndex;
class ServerTransport;
class TerminalModel;
class TransferQueue;

// One open site: a copy of the site and its resolved settings, the transport made for it,
// the connection state, the terminal, the two file trees with their comparison index, the transfer
// queue, the console recorder and the layout of its tab. Main thread only; made and owned by the
// session manager through std::shared_ptr. Every callback handed to a part holds the session
// weakly.
class Session : public QObject, public std::enable_shared_from_this<Session> {
    Q_OBJECT
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Builds everything and wires the parts; never fails and does not connect.
    static std::shared_ptr<Session> create(const Site& site, const ResolvedSettings& settings,
                                           SessionEnvironment environment = SessionEnvironment::system());
    Session(Passkey, const Site& site, const ResolvedSettings& settings, SessionEnvironment environment);
    ~Session() override;

    // The session's own messages in its terminal: CR LF, red or green, the text, reset, CR LF.
    static QByteArray errorLine(const QString& message);
    static QByteArray successLine(const QString& message);
    // The grey line under a failed connection's message: a key press in the ended terminal
    // connects again.
    static QByteArray reconnectHintLine();
    // What a server says during sign-in, as the terminal shows it: line by line, each line's control
    // characters escaped (the text is the server's, and must not move the cursor or retitle the window).
    static QByteArray signInNoticeLines(const QString& text);

    const QUuid& id() const { return m_id; }
    const Site& site() const { return m_site; }
    // The settings the session was made with, but for the risk level (and the colours shown with
    // it), which follows the catalogue at once: see takeRiskLevel().
    const ResolvedSettings& settings() const { return m_settings; }
    // None when no transport factory was installed.
    const std::shared_ptr<ServerTransport>& embeddedTransport() const { return m_transport; }

    const ConnectionState& state() const { return m_state; }
    void setState(const ConnectionState& state);
    PaneID focus() const { return m_focus; }
    // Also runs the focus rule when the value is unchanged.
    void setFocus(PaneID pane);
    PaneID lastFilesPane() const { return m_lastFilesPane; }
    void setLastFilesPane(PaneID pane);
    RightPaneTab rightTab() const { return m_rightTab; }
    void setRightTab(RightPaneTab tab);
    const ZoomState& zoom() const { return m_zoom; }
    void setZoom(const ZoomState& zoom);
    double splitRatio() const { return m_splitRatio; }
    void setSplitRatio(double ratio);
    bool followsTerminal() const { return m_followsTerminal; }
    void setFollowsTerminal(bool follows);
    // The device path of the last serial line opened; kept after a disconnect.
    const std::optional<QString>& serialPath() const { return m_serialPath; }
    void setSerialPath(const std::optional<QString>& path);
    bool isMirroring() const { return m_isMirroring; }

    // Called when this session's transfer queue has run empty; set by the session manager.
    std::function<void(const std::shared_ptr<Session>&)> onQueueDrained;
    // Called with a transfer of this session that failed or finished with a warning; set by the
    // session manager.
    std::function<void(const std::shared_ptr<Session>&, const TransferItemPtr&)> onTransferNeedsWord;
    // Called with a remote folder's path and a sentence when its listing left entries out; set by
    // the session manager.
    std::function<void(const std::shared_ptr<Session>&, const QString& path, const QString& note)>
        onListingNeedsWord;

    const std::shared_ptr<FileTreeModel>& localTree() const { return m_localTree; }
    const std::shared_ptr<FileTreeModel>& remoteTree() const { return m_remoteTree; }
    const std::shared_ptr<TerminalModel>& terminal() const { return m_terminal; }
    const std::shared_ptr<TransferQueue>& transfers() const { return m_transfers; }
    const std::shared_ptr<DiffIndex>& diff() const { return m_diff; }
    // Present on every session made by create().
    const std::shared_ptr<ConsoleRecorder>& console() const { return m_console; }

    // "user@host : path" for a server, "device · rate bps" for a serial console.
    QString statusLine() const;
    // A serial console's "device · rate bps": the open line's device when there is one, else the
    // device the site remembers, else "장치 없음".
    static QString serialLine(const Site& site, const std::optional<QString>& openPath, qint64 baudRate);

    // Takes the site as the catalogue holds it now, so that the next connection goes where the
    // site says: a changed host, port, user, key or jump host gets a new transport (the old one
    // lets go of its connection). Nothing changes while the terminal runs, a connection is being
    // made or the transfer queue holds work (the edit applies at the next reconnection after it).
    // Called before every reconnection.
    void refresh(const Site& site, const ResolvedSettings& settings);
    // Takes the risk level the catalogue gives the site now, with the colours shown with it, also
    // while connected: it shapes no connection, and a user who marks a server production while
    // connected to it means its guards to hold now. Everything else waits for refresh().
    void takeRiskLevel(const ResolvedSettings& settings);
    // Opens a shell over the transport (or the serial line) and binds it to the terminal;
    // returns at once.
    void connect();
    // Closes the terminal's stream, abandons a connection still being made, and lets the
    // transport disconnect in the background.
    void disconnect();
    // Ends the session for good, as its tab closes: it disconnects, its transport is closed for good
    // (ServerTransport::close) and its transfer queue ends (TransferQueue::close). Nothing of it
    // connects, lists, runs or asks again: connect(), refresh() and installPublicKey() do nothing
    // from then on. The future gives how many transfers did not arrive, once those already under way
    // have answered.
    QFuture<qsizetype> close();
    // Appends the public key in the file to the server's authorized_keys; returns at once.
    void installPublicKey(const QString& path);

signals:
    void stateChanged();
    // The site copy or its settings changed (a new risk level included).
    void siteChanged();
    void focusChanged();
    // Every assignment of the focus, also one that leaves it as it was: the user asked for that
    // pane, so its view takes the keyboard.
    void focusAssigned();
    void lastFilesPaneChanged();
    void rightTabChanged();
    void zoomChanged();
    void splitRatioChanged();
    void followsTerminalChanged();
    void serialPathChanged();
    void isMirroringChanged();

private:
    void build();
    // The settings of the transport the site copy asks for now.
    EmbeddedTransportConfig currentConfig() const;
    void applyQueueSettings();
    // Hands the transport the observer that moves a connection being made on to sign-in.
    void watchSignIn();
    void mirrorExpansion(FileTreeModel::Source from, const QString& path);
    void setMirroring(bool mirroring);
    QCoro::Task<> holdMirroring(std::shared_ptr<Session> self);

    QCoro::Task<> openShell(std::weak_ptr<Session> weak, std::uint64_t epoch);
    void discardLateShell(const std::shared_ptr<class TerminalChannel>& channel);
    void connectSerial();
    QCoro::Task<> openSerial(std::weak_ptr<Session> weak, std::uint64_t epoch);
    QCoro::Task<> watchSerialClose(std::weak_ptr<Session> weak, std::uint64_t epoch);
    QCoro::Task<> runKeyInstall(std::weak_ptr<Session> weak, QString path, bool wasRunning,
                                std::uint64_t epoch);

    const QUuid m_id;
    Site m_site;
    ResolvedSettings m_settings;
    // What refresh() last took, the risk level as it was then: what the connection and the queue
    // were set up from.
    ResolvedSettings m_connectionSettings;
    const SessionEnvironment m_environment;
    // The connection settings m_transport was made for.
    EmbeddedTransportConfig m_config;
    std::shared_ptr<ServerTransport> m_transport;

    ConnectionState m_state = ConnectionState::idle();
    PaneID m_focus = PaneID::terminal;
    PaneID m_lastFilesPane = PaneID::remoteFiles;
    RightPaneTab m_rightTab = RightPaneTab::remote;
    ZoomState m_zoom;
    double m_splitRatio = 0.5;
    bool m_followsTerminal = true;
    std::optional<QString> m_serialPath;
    bool m_isMirroring = false;

    std::shared_ptr<FileTreeModel> m_localTree;
    std::shared_ptr<FileTreeModel> m_remoteTree;
    std::shared_ptr<TerminalModel> m_terminal;
    std::shared_ptr<TransferQueue> m_transfers;
    std::shared_ptr<DiffIndex> m_diff;
    std::shared_ptr<ConsoleRecorder> m_console;

    // Bumped by every connect() and disconnect(): work of an older attempt that finishes later
    // binds nothing and changes no state.
    std::uint64_t m_connectionEpoch = 0;
    // The shell of the current attempt has been asked for and has not come yet.
    bool m_shellOnItsWay = false;
    // Set by close(), never cleared.
    bool m_closed = false;
    // The transport's last disconnection; a new shell waits for it.
    std::optional<QFuture<void>> m_pendingDisconnect;
};

} // namespace tavik
