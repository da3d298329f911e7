#include "Tavik/Embedded/EmbeddedSSHTransport.h"

#include "Korvane/KorvaneError.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Runtime/ChannelError.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/Task.h"
#include "Tavik/Core/Threads/MainThreadPromise.h"
#include "Tavik/Embedded/EarlierTries.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/ErrorDescription.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/TransferTurns.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/Listing/BoundedAnswer.h"
#include "Tavik/Transport/Listing/LSParser.h"
#include "Tavik/Transport/Listing/ListingAnswer.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/QuestionOwner.h"
#include "Tavik/Transport/RemoteTextCodec.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>
#include <QFile>
#include <QPromise>
#include <QSet>

#include <asio/error.hpp>
#include <chrono>

#include <system_error>

namespace tavik {

namespace {

using ConnectionPtr = std::shared_ptr<EmbeddedSSHConnection>;

// Every failure that leaves the transport is one of its own errors, whose text is a sentence for
// the user: the library's and the engine's errors would otherwise show their case names.
std::exception_ptr asSentence(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EmbeddedTransportError&) {
        return error;
    } catch (const TransportError&) {
        return error;
    } catch (...) {
    }
    return std::make_exception_ptr(EmbeddedTransportError::failed(describeError(error)));
}

// Hands a result of the SSH side to the main thread, where the contract's futures finish.
template <class T> QFuture<T> onMainThread(const runtime::Future<T>& future)
{
    const auto promise = startedMainThreadPromise<T>();
    QFuture<T> out = promise->future();
    future.whenComplete([promise](const runtime::Result<T>& result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [promise, result]() {
                if (!result.ok()) {
                    promise->setException(asSentence(result.error()));
                } else if constexpr (!std::is_void_v<T>) {
                    promise->addResult(result.value());
                }
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return out;
}

// As onMainThread, for a listing: its entries are moved out of what the SSH side handed over, so
// the future's result is their one copy.
template <class Handed> QFuture<RemoteListing> listingOnMainThread(const runtime::Future<Handed>& future)
{
    const auto promise = startedMainThreadPromise<RemoteListing>();
    QFuture<RemoteListing> out = promise->future();
    future.whenComplete([promise](const runtime::Result<Handed>& result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [promise, result]() {
                if (!result.ok())
                    promise->setException(asSentence(result.error()));
                else
                    promise->addResult(std::move(*result.value().list));
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return out;
}

template <class T> runtime::Future<T> flatten(const runtime::Future<runtime::Future<T>>& nested)
{
    return nested.flatMap([](const runtime::Future<T>& inner) { return inner; });
}

QList<RemoteEntry> withoutHousekeeping(QList<RemoteEntry> entries)
{
    entries.removeIf([](const RemoteEntry& entry) {
        return entry.name == QLatin1String(".tavik-backup") || entry.name == QLatin1String(".tavik-trash");
    });
    return entries;
}

// The rows a listing shows: neither housekeeping folders nor the files this transport's own
// transfers are still writing.
QList<RemoteEntry> shown(QList<RemoteEntry> entries, const TemporaryNamesInUse::Watch& ownWrites)
{
    entries = withoutHousekeeping(std::move(entries));
    entries.removeIf([&ownWrites](const RemoteEntry& entry) {
        return entry.name.contains(QLatin1String(".tavik-part-")) && ownWrites.saw(entry.name);
    });
    return entries;
}

// Each part the SSH side reads reaches `part` on the main thread. Every part is posted to the same
// receiver before the listing can end, so the parts come before the end does, in their order.
std::function<void(QList<RemoteEntry>)>
partsOnMainThread(ServerTransport::ListingPart part, std::shared_ptr<TemporaryNamesInUse::Watch> ownWrites)
{
    return [part = std::move(part), ownWrites = std::move(ownWrites)](QList<RemoteEntry> entries) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [part, entries = shown(std::move(entries), *ownWrites)]() mutable { part(entries); },
            Qt::QueuedConnection);
    };
}

// Network failures become a sentence that names the target; the transport's own errors pass
// unchanged, and everything else becomes a sentence too.
std::exception_ptr translated(std::exception_ptr error, const EmbeddedTransportConfig& config)
{
    try {
        std::rethrow_exception(error);
    } catch (const EmbeddedTransportError&) {
        return error;
    } catch (...) {
    }
    if (auto reason = EmbeddedSSHTransport::connectionReason(error))
        return std::make_exception_ptr(
            EmbeddedTransportError::connectionFailed(config.host, config.port, *reason));
    return asSentence(error);
}

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString sentence(const char* text)
{
    return QCoreApplication::translate("Tavik", text);
}

// What an SFTP status reply means to the user; its code name is no sentence.
QString statusSentence(korvane::SFTPStatusCode code)
{
    using korvane::SFTPStatusCode;
    if (code == SFTPStatusCode::noSuchFile)
        return sentence("그런 파일이나 폴더가 없습니다");
    if (code == SFTPStatusCode::permissionDenied)
        return sentence("권한이 없습니다");
    if (code == SFTPStatusCode::eof)
        return sentence("파일이 예상보다 일찍 끝났습니다");
    if (code == SFTPStatusCode::unsupportedOperation)
        return sentence("서버가 이 작업을 지원하지 않습니다");
    if (code == SFTPStatusCode::noConnection || code == SFTPStatusCode::connectionLost)
        return sentence("서버와의 연결이 끊겼습니다");
    if (code == SFTPStatusCode::badMessage)
        return sentence("서버가 요청을 알아듣지 못했습니다");
    return sentence("서버가 요청을 처리하지 못했습니다");
}

// The sentence, with the server's own words after it when it gave some. A refusal for lack of
// rights keeps them too: a server may say which rule refused.
QString statusSentence(const korvane::SFTPMessage::Status& status)
{
    const QString words =
        QString::fromUtf8(status.message.data(), qsizetype(status.message.size())).trimmed();
    const QString said = statusSentence(status.errorCode);
    if (words.isEmpty() || status.errorCode == korvane::SFTPStatusCode::noSuchFile)
        return said;
    return said + QStringLiteral(" (") + words + QLatin1Char(')');
}

// Whether a sign-in ended because the user said no to its question: a dismissed login or
// passphrase question, a host key not trusted, or a question left unanswered until the server
// gave up waiting.
bool declinedByUser(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EmbeddedTransportError& refusal) {
        using Kind = EmbeddedTransportError::Kind;
        return refusal.kind() == Kind::questionDismissed || refusal.kind() == Kind::unknownHost ||
               refusal.kind() == Kind::hostKeyChanged || refusal.endedUnanswered();
    } catch (...) {
    }
    return false;
}

// Whether a transfer failed because its SFTP session had ended before or while it ran.
bool lostFileService(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const korvane::SFTPError& failure) {
        return failure.kind() == korvane::SFTPError::Kind::connectionClosed;
    } catch (const runtime::ChannelError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Whether an SFTP session is still sound after a transfer failed this way: the server refused a
// request, or a local file or name was the trouble. Anything else may have left it broken.
bool fileServiceSurvives(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const korvane::SFTPMessage::Status&) {
        return true;
    } catch (const korvane::SFTPError& failure) {
        return failure.status().has_value();
    } catch (const TransportError&) {
        return true;
    } catch (const EmbeddedTransportError&) {
        return true;
    } catch (const runtime::ChannelError&) {
        return false;
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

EmbeddedSSHTransport::JumpTarget EmbeddedSSHTransport::parseJump(const QString& text,
                                                                 const QString& defaultUser)
{
    const QString trimmed = trimSpacesAndTabs(text);
    JumpTarget target;
    QString rest = trimmed;
    const qsizetype at = trimmed.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        target.user = trimmed.left(at);
        rest = trimmed.mid(at + 1);
    } else {
        target.user = defaultUser;
    }
    target.host = rest;
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString digits = rest.mid(colon + 1);
        bool ok = false;
        const int port = digits.toInt(&ok, 10);
        if (!digits.isEmpty() && ok && !digits.contains(QLatin1Char(' ')) &&
            !digits.contains(QLatin1Char('\t'))) {
            target.host = rest.left(colon);
            target.port = port;
        }
    }
    return target;
}

std::vector<EmbeddedTransportConfig> EmbeddedSSHTransport::jumpConfigs(const EmbeddedTransportConfig& config)
{
    std::vector<JumpHop> hops = config.jumps;
    if (hops.empty() && config.jumpHost && !config.jumpHost->isEmpty()) {
        const JumpTarget target = parseJump(*config.jumpHost, config.user);
        hops.push_back(JumpHop{target.host, target.port, target.user, {}, false, {}, true});
    }
    std::vector<EmbeddedTransportConfig> out;
    for (const JumpHop& hop : hops) {
        EmbeddedTransportConfig jump = config;
        jump.host = hop.host;
        jump.port = hop.port;
        jump.user = hop.user;
        jump.auth = AuthMethod::automatic;
        jump.identityFile =
            hop.identityFiles.isEmpty() ? std::nullopt : std::optional(hop.identityFiles.first());
        jump.moreIdentityFiles = hop.identityFiles.mid(1);
        // As the SSH client reaches the hop: the default keys only where its configuration names no
        // key file, so that the hop never sees the user's other identities.
        jump.defaultKeys = hop.defaultKeys && hop.identityFiles.isEmpty();
        jump.hostKeyRule = hop.hostKeyRule;
        jump.jumpHost.reset();
        jump.jumps.clear();
        jump.passwordSourceID.reset();
        // Each hop is checked by its own rule: the target's leave to skip the check is not the hop's.
        jump.skipsHostKeyCheck = hop.skipsHostKeyCheck;
        out.push_back(std::move(jump));
    }
    return out;
}

std::optional<QString> EmbeddedSSHTransport::connectionReason(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const runtime::ChannelError& channelError) {
        using Kind = runtime::ChannelError::Kind;
        switch (channelError.kind()) {
        case Kind::connectTimeout:
            return sentence(
                "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지, 주소·포트가 맞는지 "
                "확인하십시오");
        case Kind::ioOnClosedChannel:
        case Kind::alreadyClosed:
        case Kind::outputClosed:
        case Kind::inputClosed:
        case Kind::eof:
            return sentence(
                "서버가 응답하지 않습니다 — 주소·포트가 맞는지, 방화벽이 막지 않는지 확인하십시오");
        case Kind::operationUnsupported:
        case Kind::unsupportedMessage:
            break;
        }
        return sentence("연결하지 못했습니다 — 서버가 켜져 있고 SSH가 그 포트에서 실행 중인지 확인하십시오");
    } catch (const std::system_error& connectionError) {
        // A failure to reach the host: judged by its error code first, then by its text. A name
        // that does not resolve is said to be one, not a host that cannot be reached.
        const std::string_view category = connectionError.code().category().name();
        if (category == asio::error::get_netdb_category().name() ||
            category == asio::error::get_addrinfo_category().name())
            return sentence("서버 이름을 찾지 못했습니다 — 주소가 맞는지 확인하십시오");
        const std::error_condition condition = connectionError.code().default_error_condition();
        const QString text = (QString::fromLocal8Bit(connectionError.what()) + QLatin1Char(' ') +
                              QString::fromStdString(connectionError.code().message()))
                                 .toLower();
        auto has = [&text](const char* marker) { return text.contains(QLatin1String(marker)); };
        if (condition == std::errc::connection_refused || has("refused"))
            return sentence("연결이 거부되었습니다 — 그 포트에서 SSH가 실행 중인지 확인하십시오");
        if (condition == std::errc::host_unreachable || condition == std::errc::network_unreachable ||
            has("no route") || has("unreachable"))
            return sentence("서버에 닿지 못했습니다 — 네트워크와 주소를 확인하십시오");
        if (condition == std::errc::timed_out || has("timed out") || has("timeout"))
            return sentence(
                "연결 시간이 초과되었습니다 — 서버가 켜져 있고 방화벽이 막지 않는지 확인하십시오");
        return sentence("연결하지 못했습니다 — 서버가 켜져 있고 SSH가 그 포트에서 실행 중인지 확인하십시오");
    } catch (...) {
        return std::nullopt;
    }
}

EmbeddedSSHTransport::EmbeddedSSHTransport(EmbeddedTransportConfig config, Connector connector)
    : m_config(std::move(config)), m_connector(std::move(connector)),
      m_loop(runtime::EventLoopGroup::shared().next()), m_turns(std::make_shared<TransferTurns>(m_loop))
{}

EmbeddedSSHTransport::~EmbeddedSSHTransport()
{
    // Every task of the loop holds the transport: none can touch these any more.
    if (m_questions)
        m_questions->withdraw();
    if (m_fileService)
        m_fileService->close().whenFailure([](std::exception_ptr) {});
    if (m_client)
        m_client->close().whenFailure([](std::exception_ptr) {});
}

std::shared_ptr<EmbeddedSSHTransport> EmbeddedSSHTransport::create(EmbeddedTransportConfig config,
                                                                   Connector connector)
{
    return std::make_shared<EmbeddedSSHTransport>(std::move(config), std::move(connector));
}

std::shared_ptr<EmbeddedSSHTransport> EmbeddedSSHTransport::create(EmbeddedTransportConfig config,
                                                                   PlainConnector connector)
{
    return create(std::move(config), [connector = std::move(connector)](
                                         const EmbeddedTransportConfig& c, SignInBegun,
                                         std::shared_ptr<QuestionOwner>) { return connector(c); });
}

void EmbeddedSSHTransport::setSignInObserver(std::function<void()> observer)
{
    m_signInObserver = std::move(observer);
}

void EmbeddedSSHTransport::setSignInNoticeObserver(std::function<void(const QString&)> observer)
{
    m_signInNoticeObserver = std::move(observer);
}

void EmbeddedSSHTransport::reportSignIn(std::uint64_t epoch)
{
    // Posted straight from the connection's loop, before the first offer goes out: it reaches the
    // main thread ahead of any question the sign-in puts there.
    if (epoch != m_epoch)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this(), epoch] {
            if (const auto self = weak.lock(); self && epoch == self->m_epoch && self->m_signInObserver)
                self->m_signInObserver();
        },
        Qt::QueuedConnection);
}

runtime::Future<ConnectionPtr> EmbeddedSSHTransport::connectedClient()
{
    if (m_closed)
        return m_loop.makeFailedFuture<ConnectionPtr>(
            std::make_exception_ptr(TransportError::notConnected()));
    if (!m_loop.inEventLoop())
        return flatten(m_loop.submit([self = shared_from_this()] { return self->connectedClient(); }));
    if (m_client && m_client->isActive())
        return m_loop.makeSucceededFuture(m_client);
    if (m_client) {
        // The server or the network ended it: let it go and connect afresh.
        std::exchange(m_client, nullptr)->close();
    }
    if (m_pending)
        return *m_pending;

    runtime::Promise<ConnectionPtr> promise(m_loop);
    m_pending = promise.future();
    const std::uint64_t epoch = m_epoch;
    auto self = shared_from_this();
    const std::weak_ptr<EmbeddedSSHTransport> weak = self;
    const SignInBegun signInBegun = [weak, epoch] {
        if (const auto transport = weak.lock())
            transport->reportSignIn(epoch);
    };
    m_questions = std::make_shared<QuestionOwner>(m_config.sessionID);
    // Told on the main thread, in the order said, and only for the attempt still current.
    m_questions->setNoticeSink([weak, epoch](const QString& text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, epoch, text] {
                if (const auto self = weak.lock();
                    self && epoch == self->m_epoch && self->m_signInNoticeObserver)
                    self->m_signInNoticeObserver(text);
            },
            Qt::QueuedConnection);
    });
    const auto connecting = m_connector(m_config, signInBegun, m_questions);
    connecting.whenComplete([self, promise, epoch](const runtime::Result<ConnectionPtr>& result) {
        self->m_loop.execute([self, promise, epoch, result] {
            const bool current = epoch == self->m_epoch;
            if (current)
                self->m_pending.reset();
            if (!result.ok()) {
                promise.fail(translated(result.error(), self->m_config));
                return;
            }
            if (!current) {
                // Disconnected while this attempt ran: it is not kept.
                result.value()->close();
                promise.fail(TransportError::notConnected());
                return;
            }
            self->m_client = result.value();
            promise.succeed(result.value());
        });
    });
    return promise.future();
}

runtime::Future<CommandEnding> EmbeddedSSHTransport::executeOnLoop(const QString& command,
                                                                   std::shared_ptr<CommandAnswer> answer)
{
    const std::optional<QByteArray> bytes = RemoteTextCodec(m_config.encoding).encode(command);
    // A character the server's encoding lacks would reach another file than the one named.
    if (!bytes)
        return m_loop.makeFailedFuture<CommandEnding>(std::make_exception_ptr(TransportError::commandFailed(
            sentence("서버의 파일명 인코딩으로 나타낼 수 없는 글자가 있어 보내지 않았습니다"))));
    return connectedClient().flatMap(
        [bytes = *bytes, answer = std::move(answer)](const ConnectionPtr& connection) {
            return connection->execute(bytes, answer);
        });
}

runtime::Future<CommandResult> EmbeddedSSHTransport::runOnLoop(const QString& command, AnswerBound bound)
{
    const RemoteTextCodec codec(m_config.encoding);
    auto answer = std::make_shared<BoundedAnswer>(bound);
    return executeOnLoop(command, answer).map([codec, answer](const CommandEnding& ending) {
        return CommandResult{ending.exitStatus, codec.decode(answer->output()), codec.decode(answer->error()),
                             ending.hasExitStatus, ending.signal};
    });
}

RemoteListing EmbeddedSSHTransport::listingOf(ListingAnswer& answer, const CommandEnding& ending,
                                              const TemporaryNamesInUse::Watch& ownWrites) const
{
    RemoteListing listing{shown(answer.entries(), ownWrites)};
    if (ending.exitStatus == 0)
        return listing;
    auto tr = [](const char* text) { return QCoreApplication::translate("Tavik", text); };
    if (ending.hasExitStatus) {
        // ls lists what it can and names on its error stream each entry it could not look at, a
        // line each: a folder of thousands says its first few.
        const RemoteTextCodec codec(m_config.encoding);
        QStringList lines = codec.decode(answer.error()).trimmed().split(u'\n', Qt::SkipEmptyParts);
        // An entry renamed or removed after ls read the folder (a transfer into the folder puts its
        // files in place so) is no longer there, whether ls found it gone at its look at the entry
        // or at its later read of the entry's extended attributes: its line is no fault of the
        // listing, and neither is the row of one it could not look at.
        QSet<QString> gone;
        lines.removeIf([&](const QString& line) {
            const std::optional<QString> name = LSParser::goneEntry(line, codec);
            if (name)
                gone.insert(*name);
            return name.has_value();
        });
        listing.entries.removeIf([&gone](const RemoteEntry& entry) {
            return LSParser::unlooked(entry) && gone.contains(entry.name);
        });
        // ls ends with 1 for what it could not look at, with 2 for worse.
        if (!gone.isEmpty() && lines.isEmpty() && answer.errorLinesLeftOut() == 0 && ending.exitStatus == 1)
            return listing;
        constexpr qsizetype shownLines = 3;
        const qsizetype more = lines.size() - shownLines + answer.errorLinesLeftOut();
        if (more > 0)
            lines = lines.mid(0, shownLines) << tr("그 밖에 %1줄").arg(more);
        const QString words = lines.join(u'\n');
        listing.note =
            !words.isEmpty() ? words : tr("목록을 끝까지 읽지 못했다 (종료 코드: %1)").arg(ending.exitStatus);
        return listing;
    }
    QString why;
    if (ending.signal)
        why = (ending.signal->dumpedCore ? tr("ls가 신호를 받고 끝났다 (%1, 코어 덤프)")
                                         : tr("ls가 신호를 받고 끝났다 (%1)"))
                  .arg(ending.signal->shownName());
    else if (!m_client || !m_client->isActive())
        why = tr("연결이 끊겼습니다 — 다시 접속하십시오"); // as a failure of the connection says it
    else
        why = tr("서버가 종료 상태를 알리지 않고 닫았다");
    listing.note = tr("목록이 중간에 끊겼다: ") + why;
    return listing;
}

RemoteListing EmbeddedSSHTransport::rowsBefore(ListingAnswer& answer, std::exception_ptr error,
                                               const TemporaryNamesInUse::Watch& ownWrites)
{
    // An answer past its bound, or a listing that never began, fails as it did.
    try {
        std::rethrow_exception(error);
    } catch (const TransportError&) {
        throw;
    } catch (...) {
        if (!answer.sawListing())
            throw;
    }
    return RemoteListing{shown(answer.entries(), ownWrites),
                         QCoreApplication::translate("Tavik", "목록이 중간에 끊겼다: ") +
                             describeError(error)};
}

runtime::Task<EmbeddedSSHTransport::HandedListing>
EmbeddedSSHTransport::listTask(std::shared_ptr<EmbeddedSSHTransport> self, QString path, ListingPart part)
{
    // An ls that takes the time style is GNU's: it also prints every name escaped, so each row
    // names exactly one file. The plain form runs only where the time style was refused or no
    // listing came at all, and keeps the escapes unless the style was refused. A listing that
    // printed entries and then failed or stopped is shown as it came, with its times and a note.
    // Each answer is read into entries as it arrives; one past its bound fails the listing with
    // its sentence, and the plain form is not tried then. Entries handed over in parts are the
    // listing: an answer that handed some over is not read again in the plain form.
    const RemoteTextCodec codec(self->m_config.encoding);
    // Watched from before ls reads the folder: a transfer may give its file its name meanwhile.
    const std::shared_ptr<TemporaryNamesInUse::Watch> ownWrites = self->m_temporaries->watch();
    if (self->m_supportsEpochListing) {
        auto answer = std::make_shared<ListingAnswer>(path, ListingForm::epoch, ListingNames::escaped, codec);
        if (part)
            answer->handOnInParts(partsOnMainThread(part, ownWrites));
        // Awaited futures are named locals: GCC 12 may destroy a co_await operand's temporaries twice.
        const auto epochRun =
            self->executeOnLoop(LSParser::command(ListingForm::epoch, path, ListingNames::escaped), answer);
        CommandEnding epoch;
        std::exception_ptr broken;
        try {
            epoch = co_await epochRun;
        } catch (...) {
            broken = std::current_exception();
        }
        if (broken)
            co_return rowsBefore(*answer, broken, *ownWrites);
        const bool listed = epoch.exitStatus == 0;
        if (!listed && answer->handedOn() == 0 && LSParser::refusesEpochForm(codec.decode(answer->error())))
            self->m_supportsEpochListing = false;
        else if (listed || answer->sawListing())
            co_return self->listingOf(*answer, epoch, *ownWrites);
    }
    const ListingNames names = self->m_supportsEpochListing ? ListingNames::escaped : ListingNames::literal;
    auto answer = std::make_shared<ListingAnswer>(path, ListingForm::plain, names, codec);
    if (part)
        answer->handOnInParts(partsOnMainThread(std::move(part), ownWrites));
    const auto plainRun = self->executeOnLoop(LSParser::command(ListingForm::plain, path, names), answer);
    CommandEnding plain;
    std::exception_ptr broken;
    try {
        plain = co_await plainRun;
    } catch (...) {
        broken = std::current_exception();
    }
    if (broken)
        co_return rowsBefore(*answer, broken, *ownWrites);
    // One that printed no listing at all says why in the server's words: an account without a
    // shell answers on its output ("This account is currently not available.").
    if (plain.exitStatus != 0 && !answer->sawListing()) {
        const QString error = codec.decode(answer->error());
        throw TransportError::commandFailed(
            !error.isEmpty() ? error
            : !answer->lastLine().isEmpty()
                ? answer->lastLine()
                : QCoreApplication::translate("Tavik", "경로를 읽지 못했다: ") + path);
    }
    co_return self->listingOf(*answer, plain, *ownWrites);
}

QFuture<bool> EmbeddedSSHTransport::isConnected()
{
    return onMainThread(m_loop.submit(
        [self = shared_from_this()] { return self->m_client != nullptr && self->m_client->isActive(); }));
}

QFuture<CommandResult> EmbeddedSSHTransport::run(const QString& command, AnswerBound bound)
{
    return onMainThread(flatten(m_loop.submit(
        [self = shared_from_this(), command, bound] { return self->runOnLoop(command, bound); })));
}

QFuture<KeySignIn> EmbeddedSSHTransport::trySignIn(const QString& path)
{
    EmbeddedTransportConfig config = m_config;
    config.auth = AuthMethod::keyFile;
    config.identityFile = path;
    config.moreIdentityFiles.clear();
    config.defaultKeys = false;
    config.passwordSourceID.reset();
    const auto questions = std::make_shared<QuestionOwner>(m_config.sessionID, QuestionOwner::Asking::nobody);
    auto signIn = [self = shared_from_this(), config, questions]() -> runtime::Future<KeySignIn> {
        if (self->m_closed)
            return self->m_loop.makeSucceededFuture(KeySignIn::unknown);
        return self->m_connector(config, nullptr, questions)
            .map([](const ConnectionPtr& connection) {
                connection->close();
                return KeySignIn::accepted;
            })
            .recover([config](std::exception_ptr error) {
                // Only the target's own refusal of the key counts: a jump host that turned the
                // sign-in away, or a key that needs its passphrase, says nothing of the target.
                try {
                    std::rethrow_exception(translated(error, config));
                } catch (const EmbeddedTransportError& why) {
                    if (why.kind() == EmbeddedTransportError::Kind::authenticationRefused &&
                        why.refused() == EmbeddedTransportError::Refused::keys && why.host() == config.host &&
                        why.user() == config.user)
                        return KeySignIn::refused;
                } catch (...) {
                }
                return KeySignIn::unknown;
            });
    };
    return onMainThread(flatten(m_loop.submit(std::move(signIn))));
}

QFuture<RemoteListing> EmbeddedSSHTransport::listFolder(const QString& path)
{
    return listFolderInParts(path, nullptr);
}

QFuture<RemoteListing> EmbeddedSSHTransport::listFolderInParts(const QString& path, ListingPart part)
{
    return listingOnMainThread(runtime::spawn(m_loop, listTask(shared_from_this(), path, std::move(part))));
}

QFuture<std::shared_ptr<TerminalChannel>> EmbeddedSSHTransport::openShell(const QString& term, int columns,
                                                                          int rows)
{
    return onMainThread(connectedClient().flatMap([term, columns, rows](const ConnectionPtr& connection) {
        return connection->openShell(term, columns, rows);
    }));
}

QString EmbeddedSSHTransport::describe(std::exception_ptr error)
{
    using korvane::SFTPError;
    using korvane::SFTPStatusCode;
    try {
        std::rethrow_exception(error);
    } catch (const korvane::SFTPMessage::Status& refused) {
        return statusSentence(refused);
    } catch (const SFTPError& sftpError) {
        if (sftpError.status())
            return statusSentence(*sftpError.status());
        // A server without SFTP would otherwise show only a case name.
        if (sftpError.kind() == SFTPError::Kind::subsystemRefused)
            return sentence(
                "이 서버는 SFTP를 제공하지 않습니다 — 서버의 sftp 서브시스템 설정을 확인하십시오");
        if (sftpError.kind() == SFTPError::Kind::missingResponse)
            return sentence("서버가 SFTP 요청에 응답하지 않습니다");
        if (!sftpError.status())
            return describeError(error);
        return QString::fromStdString(sftpError.description());
    } catch (const TransportError& transportError) {
        // What a transfer refused is a sentence of its own; "the command failed" before it would
        // name a command the user never ran.
        if (transportError.kind() == TransportError::Kind::commandFailed)
            return transportError.payload();
        return transportError.localizedDescription();
    } catch (const EmbeddedTransportError& embeddedError) {
        return embeddedError.errorDescription();
    } catch (const std::system_error& systemError) {
        // A local file that cannot be read or written: the system's text names it.
        return QString::fromLocal8Bit(systemError.what());
    } catch (...) {
    }
    return describeError(error);
}

runtime::Future<EmbeddedSSHTransport::FileService> EmbeddedSSHTransport::fileService()
{
    if (m_closed)
        return m_loop.makeFailedFuture<FileService>(std::make_exception_ptr(TransportError::notConnected()));
    if (!m_loop.inEventLoop())
        return flatten(m_loop.submit([self = shared_from_this()] { return self->fileService(); }));
    // A sign-in the user declined is not asked for again by the next transfer of the same run.
    if (m_declined)
        return m_loop.makeFailedFuture<FileService>(m_declined);
    if (m_fileService && m_fileService->isActive())
        return m_loop.makeSucceededFuture(FileService{m_fileService, true, m_fileServiceEpoch});
    if (m_fileService) {
        // The server or the network ended it: open another.
        std::exchange(m_fileService, nullptr)->close().whenFailure([](std::exception_ptr) {});
    }
    if (m_fileServicePending)
        return *m_fileServicePending;

    runtime::Promise<FileService> promise(m_loop);
    m_fileServicePending = promise.future();
    const std::uint64_t epoch = m_fileServiceEpoch;
    auto self = shared_from_this();
    const auto connecting = connectedClient();
    connecting.whenComplete([self, promise, epoch](const runtime::Result<ConnectionPtr>& connected) {
        // On the transport's loop: connectedClient()'s future belongs to it.
        if (!connected.ok()) {
            if (epoch == self->m_fileServiceEpoch) {
                self->m_fileServicePending.reset();
                if (declinedByUser(connected.error()))
                    self->m_declined = connected.error();
            }
            promise.fail(connected.error());
            return;
        }
        connected.value()->openSFTP().whenComplete(
            [self, promise, epoch](const runtime::Result<std::shared_ptr<korvane::SFTPClient>>& opened) {
                self->m_loop.execute([self, promise, epoch, opened] {
                    const bool current = epoch == self->m_fileServiceEpoch;
                    if (current)
                        self->m_fileServicePending.reset();
                    if (!opened.ok()) {
                        promise.fail(opened.error());
                        return;
                    }
                    // Released while it opened: the transfer that asked has it to itself and closes it.
                    if (current)
                        self->m_fileService = opened.value();
                    promise.succeed(FileService{opened.value(), false, epoch});
                });
            });
    });
    return promise.future();
}

void EmbeddedSSHTransport::afterTransfer(const std::shared_ptr<korvane::SFTPClient>& client, bool broken)
{
    if (client == m_fileService && !broken)
        return;
    if (client == m_fileService)
        m_fileService = nullptr;
    // Nobody waits for the session to close; its failure changes nothing.
    client->close().whenFailure([](std::exception_ptr) {});
}

void EmbeddedSSHTransport::releaseFileService()
{
    m_listedFolders->clear();
    ++m_fileServiceEpoch;
    m_fileServicePending.reset();
    if (auto held = std::exchange(m_fileService, nullptr))
        closeWhenSettled(std::move(held), nullptr);
}

runtime::Future<void> EmbeddedSSHTransport::closeWhenSettled(std::shared_ptr<korvane::SFTPClient> service,
                                                             std::shared_ptr<EmbeddedSSHConnection> client)
{
    // A replacement already sent has its answer, so the transfer knows whether its file arrived.
    static constexpr std::chrono::milliseconds answerBound{1500};
    return m_turns->settled(answerBound).flatMap([service, client, &loop = m_loop] {
        // Nobody waits for the file service to close; its failure changes nothing.
        if (service)
            service->close().whenFailure([](std::exception_ptr) {});
        if (!client)
            return loop.makeSucceededVoidFuture();
        return client->close().recover([](std::exception_ptr) {});
    });
}

runtime::Future<std::string> EmbeddedSSHTransport::homeOf(std::shared_ptr<korvane::SFTPClient> client)
{
    if (!m_loop.inEventLoop())
        return flatten(m_loop.submit([self = shared_from_this(), client] { return self->homeOf(client); }));
    // Every file under "~/" would otherwise cost a round trip more.
    if (m_homeAskedOf.lock() == client)
        return m_loop.makeSucceededFuture(m_home);
    runtime::Promise<std::string> promise(m_loop);
    client->getRealPath(".").whenComplete(
        [self = shared_from_this(), client, promise](const runtime::Result<std::string>& asked) {
            self->m_loop.execute([self, client, promise, asked] {
                if (!asked.ok()) {
                    promise.fail(asked.error());
                    return;
                }
                self->m_homeAskedOf = client;
                self->m_home = asked.value();
                promise.succeed(asked.value());
            });
        });
    return promise.future();
}

void EmbeddedSSHTransport::endTransfers()
{
    m_loop.execute([self = shared_from_this()] {
        self->m_declined = nullptr;
        self->releaseFileService();
    });
}

runtime::Task<CommandResult> EmbeddedSSHTransport::transferTask(std::shared_ptr<EmbeddedSSHTransport> self,
                                                                FileTransferRequest request,
                                                                Progress progress)
{
    auto failed = [](std::exception_ptr error) { return CommandResult{1, QString(), describe(error)}; };
    const RemoteTextCodec codec(self->m_config.encoding);
    const std::optional<QByteArray> encoded = codec.encode(request.remotePath);
    if (!encoded)
        co_return failed(std::make_exception_ptr(TransportError::commandFailed(
            sentence("서버의 파일명 인코딩으로 나타낼 수 없는 글자가 있어 보내지 않았습니다: ") +
            request.remotePath)));
    const std::string local = localPathBytes(request.localPath).toStdString();
    const bool upload = request.direction == TransferDirection::upload;

    // In line behind the transfer asked for before it: its requests reach the server after all of
    // that one's. One the queue let go of while it waited (a release since) sends nothing.
    const TransferTurns::Turn turn = self->m_turns->take();
    const std::uint64_t askedUnder = self->m_fileServiceEpoch;
    const auto waiting = turn.previous();
    co_await waiting;
    if (self->m_closed || askedUnder != self->m_fileServiceEpoch) {
        // Nothing of it was sent; a folder made for it stays, and is named.
        if (upload && request.inFolderOfItsOwn)
            co_return CommandResult{
                FileTransferTransport::leftIncomplete, QString(),
                QCoreApplication::translate("Tavik", "지우지 못한 임시 폴더가 서버에 남았습니다: %1")
                    .arg(DisplayName::of(PathWords::parent(request.remotePath)))};
        co_return failed(std::make_exception_ptr(TransportError::notConnected()));
    }
    // The connection stays until this transfer has ended, within the close's bound.
    const TransferTurns::Commit underWay = self->m_turns->hold();
    // Let go of on purpose: by the transport's close, or by a release since this was asked for.
    const auto stopped = [self, askedUnder] {
        return self->m_closed || askedUnder != self->m_fileServiceEpoch;
    };

    std::shared_ptr<SFTPTransferWorker> worker;
    std::exception_ptr error;
    // What a try found gone did before it, for the try after it.
    const auto tries = std::make_shared<EarlierTries>();
    // A session held from an earlier transfer may have ended unnoticed: a transfer that finds it
    // gone before anything moved is tried once more on a new one. One whose session was let go of
    // on purpose is not: its queue or its transport was closed.
    for (bool retried = false;; retried = true) {
        FileService service;
        error = nullptr;
        try {
            // Awaited futures are named locals: GCC 12 may destroy a co_await operand's temporaries twice.
            const auto opening = self->fileService();
            service = co_await opening;
        } catch (...) {
            error = std::current_exception();
        }
        if (error)
            co_return failed(error);

        worker = std::make_shared<SFTPTransferWorker>(service.client, progress, codec, self->m_localNames);
        worker->joinTurns(self->m_turns, turn.releaser());
        worker->recordTemporaries(self->m_temporaries);
        worker->shareListings(self->m_listedFolders);
        worker->followTries(tries);
        worker->stopWhen(stopped);
        if (request.inFolderOfItsOwn)
            worker->removeFolderWhenStopped();
        try {
            std::string remote = encoded->toStdString();
            if (remote == "~" || remote.starts_with("~/")) {
                const auto resolving = self->homeOf(service.client);
                const std::string home = co_await resolving;
                remote = home + remote.substr(1);
            }
            const auto working = upload ? (request.isDirectory ? worker->uploadDirectory(local, remote)
                                                               : worker->uploadFile(local, remote))
                                        : (request.isDirectory ? worker->downloadDirectory(remote, local)
                                                               : worker->downloadFile(remote, local));
            co_await working;
        } catch (...) {
            error = std::current_exception();
        }
        const bool broken = error && !fileServiceSurvives(error);
        self->m_loop.execute(
            [self, client = service.client, broken] { self->afterTransfer(client, broken); });
        if (!error || retried || self->m_closed || service.epoch != self->m_fileServiceEpoch ||
            !service.reused || !lostFileService(error) || worker->doneBytes() > 0)
            break;
    }
    if (error && stopped()) {
        // The user ended it: no failure to explain, only what it left.
        if (const std::optional<QString> left = worker->stoppedSentence())
            co_return CommandResult{FileTransferTransport::leftIncomplete, QString(), *left};
        co_return failed(std::make_exception_ptr(TransportError::notConnected()));
    }
    if (error) {
        CommandResult result = failed(error);
        // What the upload left on the server not whole is named, and shown.
        if (const std::optional<QString> left = worker->incompleteSentence()) {
            result.exitStatus = FileTransferTransport::leftIncomplete;
            result.stderr += QStringLiteral(" · ") + *left;
        }
        co_return result;
    }
    // Done, with what was passed over said in the transfer's own line.
    QString note;
    if (worker->skippedCount() > 0)
        note = QCoreApplication::translate("Tavik", "링크 등 %1개는 따라가지 않았다: ")
                   .arg(worker->skippedCount()) +
               DisplayName::firstFew(QStringList(worker->skipped().begin(), worker->skipped().end()));
    if (worker->refusedCount() > 0) {
        if (!note.isEmpty())
            note += QStringLiteral(" · ");
        note += QCoreApplication::translate("Tavik", "로컬 이름이 겹쳐 %1개는 받지 않았다: ")
                    .arg(worker->refusedCount()) +
                DisplayName::firstFew(QStringList(worker->refused().begin(), worker->refused().end()));
    }
    if (const std::optional<QString> inPart = worker->partSentence()) {
        CommandResult result{FileTransferTransport::partlyDone, note, *inPart};
        // A file refused part-way while the rest went on may be left not whole: named too.
        if (const std::optional<QString> left = worker->incompleteSentence()) {
            result.exitStatus = FileTransferTransport::leftIncomplete;
            result.stderr += QStringLiteral(" · ") + *left;
        }
        co_return result;
    }
    co_return CommandResult{0, note, QString()};
}

QFuture<CommandResult> EmbeddedSSHTransport::transfer(const FileTransferRequest& request, Progress progress)
{
    return onMainThread(
        runtime::spawn(m_loop, transferTask(shared_from_this(), request, std::move(progress))));
}

QFuture<void> EmbeddedSSHTransport::close()
{
    // Marked at once on the caller's thread: whatever begins from now on finds the transport closed.
    m_closed = true;
    m_turns->close();
    return disconnect();
}

QFuture<void> EmbeddedSSHTransport::disconnect()
{
    auto letGo = [self = shared_from_this()]() -> runtime::Future<void> {
        ++self->m_epoch;
        self->m_pending.reset();
        // An answer could only sign in a connection that is not kept.
        if (const auto questions = std::exchange(self->m_questions, nullptr))
            questions->withdraw();
        self->m_declined = nullptr;
        self->m_listedFolders->clear();
        ++self->m_fileServiceEpoch;
        self->m_fileServicePending.reset();
        return self->closeWhenSettled(std::exchange(self->m_fileService, nullptr),
                                      std::exchange(self->m_client, nullptr));
    };
    // From a callback of the connection being made, at once: the attempt is abandoned before it
    // offers the server anything more.
    return onMainThread(m_loop.inEventLoop() ? letGo() : flatten(m_loop.submit(std::move(letGo))));
}

} // namespace tavik
