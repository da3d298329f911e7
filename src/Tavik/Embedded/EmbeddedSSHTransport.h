#pragma once

#include "Runtime/EventLoop.h"
#include "Runtime/Task.h"
#include "Tavik/Embedded/EmbeddedSSHConnection.h"
#include "Tavik/Embedded/ListedFolders.h"
#include "Tavik/Embedded/LocalNameClaims.h"
#include "Tavik/Embedded/TemporaryNamesInUse.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"
#include "Tavik/Transport/ShellCapableTransport.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {
class SFTPClient;
}

namespace tavik {

class ListingAnswer;
class PasswordVault;
class QuestionOwner;
class TransferTurns;

// The transport contract over the application's own SSH client: one connection per session,
// made on first use (through a jump host when the site names one) and shared by the shell, the
// listings and the commands. Its state lives on one event loop, which serialises every change;
// results finish on the main thread.
class EmbeddedSSHTransport final : public ShellCapableTransport,
                                   public FileTransferTransport,
                                   public std::enable_shared_from_this<EmbeddedSSHTransport> {
public:
    // Called from any thread when the attempt reaches sign-in (see setSignInObserver).
    using SignInBegun = std::function<void()>;
    // The attempt asks the user for the QuestionOwner it is given: a disconnection withdraws it.
    using Connector = std::function<runtime::Future<std::shared_ptr<EmbeddedSSHConnection>>(
        const EmbeddedTransportConfig&, SignInBegun, std::shared_ptr<QuestionOwner>)>;
    // A connector that does not tell when sign-in begins.
    using PlainConnector = std::function<runtime::Future<std::shared_ptr<EmbeddedSSHConnection>>(
        const EmbeddedTransportConfig&)>;

    struct JumpTarget {
        QString user;
        QString host;
        int port = 22;
        bool operator==(const JumpTarget&) const = default;
    };

    // `connector` makes the connection for a configuration; tests give their own.
    static std::shared_ptr<EmbeddedSSHTransport> create(EmbeddedTransportConfig config, Connector connector);
    static std::shared_ptr<EmbeddedSSHTransport> create(EmbeddedTransportConfig config,
                                                        PlainConnector connector);

    const EmbeddedTransportConfig& config() const { return m_config; }

    QFuture<bool> isConnected() override;
    QFuture<RemoteListing> listFolder(const QString& path) override;
    QFuture<RemoteListing> listFolderInParts(const QString& path, ListingPart part) override;
    using ServerTransport::run;
    QFuture<CommandResult> run(const QString& command, AnswerBound bound) override;
    QFuture<KeySignIn> trySignIn(const QString& path) override;
    // Also takes back every question the connection being made still puts to the user; the
    // attempt then fails as if the user had closed it, and what it asks later is refused unasked.
    QFuture<void> disconnect() override;
    QFuture<void> close() override;
    void setSignInObserver(std::function<void()> observer) override;
    void setSignInNoticeObserver(std::function<void(const QString&)> observer) override;
    QFuture<std::shared_ptr<TerminalChannel>> openShell(const QString& term, int columns, int rows) override;
    // Transfers share one SFTP session: the first opens it and it stays open for the next until
    // endTransfers() or a disconnection; one the server has ended is opened again. After the user
    // declined to sign in for a transfer (or left its question unanswered until the server gave up),
    // later transfers fail with that sentence without asking again, until endTransfers().
    QFuture<CommandResult> transfer(const FileTransferRequest& request, Progress progress) override;
    void endTransfers() override;

    // The held connection, connecting first when there is none or the held one has closed.
    // Overlapping calls share one attempt. Runs on the transport's loop.
    runtime::Future<std::shared_ptr<EmbeddedSSHConnection>> connectedClient();

    // "[user@]host[:port]": the user is everything before the last "@" (else defaultUser); a
    // port is taken only when the text after the last ":" is a decimal number (else 22).
    static JumpTarget parseJump(const QString& text, const QString& defaultUser);
    // The settings of each hop, first dialled first: its own host, port, user, keys and host-key
    // rule (the default keys when it names none). It is another machine, so the target's stored
    // password is not offered to it; it asks instead. Without resolved hops, jumpHost is one hop.
    static std::vector<EmbeddedTransportConfig> jumpConfigs(const EmbeddedTransportConfig& config);
    // A sentence for a network failure of the runtime (a channel error or a failure to reach
    // the host), or none for any other error.
    static std::optional<QString> connectionReason(std::exception_ptr error);
    // One line for the user about a failed transfer.
    static QString describe(std::exception_ptr error);
    // Whether the server's ls has so far accepted the epoch time style.
    bool supportsEpochListing() const { return m_supportsEpochListing; }

    EmbeddedSSHTransport(EmbeddedTransportConfig config, Connector connector);
    // Closes the SFTP session and the connection still held, and takes back the questions of an
    // attempt: nothing of a transport that is gone stays open at the server.
    ~EmbeddedSSHTransport() override;

private:
    // A command in the server's encoding on a channel of its own, its output to `answer`.
    runtime::Future<CommandEnding> executeOnLoop(const QString& command,
                                                 std::shared_ptr<CommandAnswer> answer);
    runtime::Future<CommandResult> runOnLoop(const QString& command, AnswerBound bound);
    static runtime::Task<CommandResult> transferTask(std::shared_ptr<EmbeddedSSHTransport> self,
                                                     FileTransferRequest request, Progress progress);
    struct FileService {
        std::shared_ptr<korvane::SFTPClient> client;
        // Held from an earlier transfer rather than opened for this one.
        bool reused = false;
        // The release count it was handed out under: a release since (endTransfers(), a
        // disconnection) ended it on purpose.
        std::uint64_t epoch = 0;
    };
    // The held SFTP session, opening one when none is held or the held one has ended; overlapping
    // calls share one opening. On the transport's loop.
    runtime::Future<FileService> fileService();
    // After a transfer on `client`: it stays held for the next one unless the transport let go of it
    // meanwhile or the transfer's failure may have left it broken; then it closes. On the loop.
    void afterTransfer(const std::shared_ptr<korvane::SFTPClient>& client, bool broken);
    // Closes the held SFTP session, if any, and forgets an opening under way. On the loop.
    void releaseFileService();
    // Closes a file service and a connection let go of, once the replacements on their way have their
    // answers. On the loop.
    runtime::Future<void> closeWhenSettled(std::shared_ptr<korvane::SFTPClient> service,
                                           std::shared_ptr<EmbeddedSSHConnection> client);
    // The folder the server names for ".": asked of a file service once, for all of its transfers.
    runtime::Future<std::string> homeOf(std::shared_ptr<korvane::SFTPClient> client);
    // A listing on its way to the main thread, where its entries are moved out: nothing on the way
    // keeps a share of them, so the list the caller gets is the only one. Made from the listing the
    // task returns.
    struct HandedListing {
        HandedListing(RemoteListing listing) : list(std::make_shared<RemoteListing>(std::move(listing))) {}
        std::shared_ptr<RemoteListing> list;
    };
    static runtime::Task<HandedListing> listTask(std::shared_ptr<EmbeddedSSHTransport> self, QString path,
                                                 ListingPart part);
    // What a listing that printed entries gives: those entries, with a sentence when it did not end
    // well. `ownWrites`: the temporary names this transport's transfers wrote while it ran.
    RemoteListing listingOf(ListingAnswer& answer, const CommandEnding& ending,
                            const TemporaryNamesInUse::Watch& ownWrites) const;
    // The entries that came before the command failed, with a note that says why, when some came;
    // else the failure, thrown.
    static RemoteListing rowsBefore(ListingAnswer& answer, std::exception_ptr error,
                                    const TemporaryNamesInUse::Watch& ownWrites);

    // Hands a sign-in of the attempt begun at `epoch` to the observer, unless a disconnection has
    // ended that attempt meanwhile. From any thread.
    void reportSignIn(std::uint64_t epoch);

    const EmbeddedTransportConfig m_config;
    const Connector m_connector;
    runtime::EventLoop& m_loop;
    // Main thread only.
    std::function<void()> m_signInObserver;
    std::function<void(const QString&)> m_signInNoticeObserver;
    // Touched on m_loop only.
    std::shared_ptr<EmbeddedSSHConnection> m_client;
    std::optional<runtime::Future<std::shared_ptr<EmbeddedSSHConnection>>> m_pending;
    // Touched on m_loop only: whom the questions of the latest connection attempt are asked for.
    std::shared_ptr<QuestionOwner> m_questions;
    // Changed on m_loop only; read from any thread to drop a sign-in report of an ended attempt.
    std::atomic<std::uint64_t> m_epoch{0};
    std::atomic<bool> m_supportsEpochListing{true};
    // Set once by close(), from any thread; never cleared.
    std::atomic<bool> m_closed{false};
    // Touched on m_loop only. The SFTP session transfers share, an opening of one under way, and a
    // count that every release bumps, so that an opening that ends after a release is not kept.
    std::shared_ptr<korvane::SFTPClient> m_fileService;
    std::optional<runtime::Future<FileService>> m_fileServicePending;
    std::atomic<std::uint64_t> m_fileServiceEpoch{0};
    // Touched on m_loop only: the line the transfers wait in, and the replacements a close lets finish.
    const std::shared_ptr<TransferTurns> m_turns;
    // Touched on m_loop only: the home folder as the file service it was asked of knows it.
    std::weak_ptr<korvane::SFTPClient> m_homeAskedOf;
    std::string m_home;
    // Touched on m_loop only: why the user would not sign in for a transfer; later ones fail with it.
    std::exception_ptr m_declined;
    // Which remote name each local file this session downloaded came from, where that is not plain.
    const std::shared_ptr<LocalNameClaims> m_localNames = std::make_shared<LocalNameClaims>();
    // The temporary names this transport's uploads are writing, which its listings leave out.
    const std::shared_ptr<TemporaryNamesInUse> m_temporaries = std::make_shared<TemporaryNamesInUse>();
    // The remote folders this run of transfers has listed (link counts, shared local names).
    const std::shared_ptr<ListedFolders> m_listedFolders = std::make_shared<ListedFolders>();
};

} // namespace tavik
