/*
 * Carries out SFTP operations by writing numbered requests to a channel and turning each reply
 * into a typed value or an error. setupChannelHandlers comes first and builds the pipeline and the
 * client; initialize then exchanges INIT and VERSION and completes with the client. From there the
 * operations go through sendRequest, which enters a promise in the reply table shared with the
 * inbound handler, writes the message and passes the reply on. Listing and path resolution need
 * several requests in sequence, so they are coroutines, while the single-request operations map
 * one future. When the channel closes, the table is closed too, which ends the requests still
 * waiting.
 */
#include "Korvane/SFTP/Client/SFTPClient.h"

#include "Korvane/SFTP/Client/SFTPClientInboundHandler.h"
#include "Korvane/SFTP/Client/SFTPStartWatcher.h"
#include "Korvane/SFTP/CloseErrorHandler.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SFTP/SFTPHandleDebugDescription.h"
#include "Korvane/SFTP/SFTPMessageDecoder.h"
#include "Korvane/SFTP/SFTPMessageEncoder.h"
#include "Runtime/ChannelError.h"
#include "Runtime/Scheduled.h"

#include <algorithm>

#include <spdlog/sinks/null_sink.h>

namespace korvane {

namespace {

// Shared by the path, directory, attribute and open operations, so this text in a log does not by
// itself mean that an OPEN was answered badly.
constexpr const char* badOpenResponse =
    "SFTP server returned bad response to open file request, this is a protocol error";

// Turns a null logger into a real one that discards its output, so the rest of the code can call
// the logger without testing it.
SFTPClient::Logger orSilent(SFTPClient::Logger logger)
{
    if (logger)
        return logger;
    return std::make_shared<spdlog::logger>("io.tavik.client.sftp",
                                            std::make_shared<spdlog::sinks::null_sink_mt>());
}

// Gives a pointer into the response, or null when the reply is of another kind. The response must
// outlive the pointer, which is why the coroutines keep theirs in a local.
template <class Record> const Record* replyAs(const SFTPResponse& response)
{
    return std::get_if<Record>(&response.payload);
}

// The error's type can only be examined by throwing it again, so the pointer must not be null; the
// caller checks that the write failed first. A channel error of another kind, or another type of
// exception, gives false and is then reported unchanged.
bool lostWithTheChannel(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const runtime::ChannelError& channelError) {
        return channelError.kind() == runtime::ChannelError::Kind::ioOnClosedChannel;
    } catch (...) {
        return false;
    }
}

} // namespace

SFTPClient::SFTPClient(std::shared_ptr<runtime::Channel> channel, std::shared_ptr<SFTPResponses> responses,
                       Logger logger)
    : channel_(std::move(channel)), responses_(std::move(responses)), logger_(orSilent(std::move(logger)))
{}

// The order of the addHandler calls is the order of the stages: incoming data passes the transport
// stages, then the decoder, and reaches the router as messages. The start watcher, the router and
// the client get the same reply table, which is how a reply read from the channel finds the
// promise that sendRequest entered.
std::shared_ptr<SFTPClient>
SFTPClient::setupChannelHandlers(const std::shared_ptr<runtime::Channel>& channel, Logger logger,
                                 std::vector<std::shared_ptr<runtime::ChannelHandler>> transportStages)
{
    logger = orSilent(std::move(logger));
    auto responses = SFTPResponses::make(channel->eventLoop());
    auto& pipeline = channel->pipeline();
    pipeline.addHandler(std::make_shared<SFTPStartWatcher>(responses), "sftp-start");
    for (auto& stage : transportStages)
        pipeline.addHandler(std::move(stage));
    pipeline.addHandler(std::make_shared<SFTPMessageDecoder>(), "sftp-decoder");
    pipeline.addHandler(std::make_shared<SFTPMessageEncoder>(), "sftp-encoder");
    pipeline.addHandler(std::make_shared<SFTPClientInboundHandler>(responses, logger), "sftp-router");
    pipeline.addHandler(std::make_shared<CloseErrorHandler>(logger), "sftp-close-on-error");

    // The constructor is private, so std::make_shared cannot reach it. The client must be owned by
    // a shared_ptr from the start, because sendRequest calls shared_from_this.
    std::shared_ptr<SFTPClient> client(new SFTPClient(channel, responses, logger));
    // The table, not the client, is captured: releasing the client must not depend on the channel.
    channel->closeFuture().whenComplete([responses, logger](const runtime::Result<void>&) {
        logger->info("SFTP channel closed");
        logger->trace("SFTP shutdown, failing any remaining incomplete requests");
        responses->close();
    });
    return client;
}

// The timer, the write and the version future each report back here, and the promise is completed
// from the write's callback or from the version callback nested in it. The timer never touches the
// promise: it fails the version future, and that failure travels to the caller through those
// callbacks.
runtime::Future<std::shared_ptr<SFTPClient>> SFTPClient::initialize(std::shared_ptr<SFTPClient> client,
                                                                    std::chrono::nanoseconds versionTimeout)
{
    auto& loop = client->eventLoop();
    runtime::Promise<std::shared_ptr<SFTPClient>> opened(loop);
    loop.execute([client, opened, versionTimeout, &loop] {
        const auto& logger = client->logger_;
        SFTPMessage init(SFTPMessage::Initialize{SFTPProtocolVersion::v3});
        if (logger->should_log(spdlog::level::debug))
            logger->debug("SFTP start with version {}", SFTPProtocolVersion::v3.debugDescription());
        if (logger->should_log(spdlog::level::trace))
            logger->trace("SFTP OUT: {}", init.debugDescription());

        // A server that never answers INIT (or refused the subsystem without our noticing) would
        // otherwise keep the open waiting until the connection ends.
        auto responses = client->responses_;
        // Held weakly so that a timer still pending does not by itself keep the channel alive.
        std::weak_ptr<runtime::Channel> weakChannel = client->channel_;
        // Scheduled before INIT is written, so the time allowed covers the write as well as the
        // server's answer.
        auto timer = loop.scheduleTask(versionTimeout, [responses, weakChannel, logger] {
            // The result of fail decides whether the channel is closed, so a version that was
            // settled earlier leaves the channel open.
            if (responses->sftpVersion().fail(SFTPError::missingResponse())) {
                logger->warn("SFTP server sent no VERSION in time; closing the channel");
                if (auto channel = weakChannel.lock(); channel && channel->isActive())
                    channel->close(runtime::CloseMode::all);
            }
        });

        client->channel_->writeAndFlush(std::move(init))
            .whenComplete([client, opened, timer](const runtime::Result<void>& written) {
                if (!written.ok()) {
                    timer.cancel();
                    // A refused subsystem closes the channel under INIT: the refusal is the news.
                    const auto version = client->responses_->sftpVersion().future();
                    if (version.isDone()) {
                        // Complete already, so this runs now, on this loop.
                        version.whenComplete(
                            [opened, written](const runtime::Result<SFTPMessage::Version>& v) {
                                // With a failed write there is no session even if a version is
                                // present, so the write's error is used then. Otherwise the
                                // earlier cause wins: if the timer had failed the version with
                                // missingResponse and its close made the write fail, the caller
                                // sees missingResponse and not the closed-channel error.
                                opened.fail(v.ok() ? written.error() : v.error());
                            });
                        return;
                    }
                    opened.fail(written.error());
                    return;
                }
                client->responses_->sftpVersion().future().whenComplete(
                    [client, opened, timer](const runtime::Result<SFTPMessage::Version>& version) {
                        timer.cancel();
                        if (!version.ok()) {
                            opened.fail(version.error());
                            return;
                        }
                        // Must precede succeed: whoever receives the client may call offers at
                        // once, and it reads this list.
                        client->extensions_ = version.value().extensionData;
                        client->logger_->info("SFTP connection opened and ready");
                        opened.succeed(client);
                    });
            });
    });
    return opened.future();
}

runtime::Future<void> SFTPClient::close()
{
    auto closed = channel_->close(runtime::CloseMode::all);
    // The callback holds the channel itself, so waiting for the close does not depend on the
    // client staying alive.
    auto channel = channel_;
    return closed.flatMap([channel] { return channel->closeFuture(); });
}

// Two promises are used: reply is what the table completes, result is what the caller sees. They
// are joined only once the write is confirmed, so a failed write can be reported with its own
// cause. The work runs on the loop, which keeps flushPending_ free of locks.
runtime::Future<SFTPResponse> SFTPClient::sendRequest(SFTPRequest request)
{
    auto& loop = eventLoop();
    runtime::Promise<SFTPResponse> result(loop);
    auto self = shared_from_this();
    // On the loop the request goes at once; its turn's flush still carries it with the others.
    auto send = [self, request = std::move(request), result, &loop]() mutable {
        runtime::Promise<SFTPResponse> reply(loop);
        // Read before makeMessage, which consumes the request; the id is needed afterwards for the
        // table.
        const auto id = request.requestId();
        // The message takes the request's bytes over: a WRITE's content is then held once only.
        auto message = std::move(request).makeMessage();
        if (self->logger_->should_log(spdlog::level::trace))
            self->logger_->trace("SFTP OUT: {}", message.debugDescription());
        // Entered before the write, so that a reply cannot arrive for a number the table does not
        // know yet.
        self->responses_->insert(id, reply);
        // Written now, flushed after the other requests of this turn: a pipelined run (an OPEN with
        // its STAT, a file's last WRITE with its CLOSE) reaches the server as one piece, which
        // wakes it once.
        runtime::Promise<void> sent(loop);
        // A request taken while the channel is open and lost when it closes before its write is
        // confirmed was on its way: the session's end is why it goes unanswered.
        const bool onItsWay = self->channel_->isActive();
        self->channel_->pipeline().write(std::move(message), sent);
        // The first request of a turn finds false, sets the flag and queues the flush; later ones
        // find true and only write. Three requests made in one turn thus give three writes and one
        // flush.
        if (!std::exchange(self->flushPending_, true)) {
            loop.execute([self] {
                // Cleared before flushing, so a request written while the flush runs queues a
                // flush of its own instead of relying on one already under way.
                self->flushPending_ = false;
                self->channel_->pipeline().flush();
            });
        }
        sent.future().whenComplete([self, id, reply, result, onItsWay](const runtime::Result<void>& written) {
            if (!written.ok()) {
                // Nothing will ever answer it now.
                self->responses_->take(id);
                // Both conditions are needed: a request made when the channel was already inactive
                // keeps the write's own error, as does a write that failed for a reason other than
                // the closed channel.
                if (onItsWay && lostWithTheChannel(written.error()))
                    result.fail(SFTPError::connectionClosed());
                else
                    result.fail(written.error());
                return;
            }
            // A reply that came before the write was confirmed is kept in its promise and is
            // handed over here.
            reply.future().cascade(result);
        });
    };
    if (loop.inEventLoop())
        send();
    else
        loop.execute(std::move(send));
    return result.future();
}

// Throws instead of returning a verdict: inside a map callback the exception becomes the future's
// failure, and in a coroutine the task's. A reply that is no status at all is told apart from a
// status other than ok.
void SFTPClient::expectOk(const SFTPResponse& response)
{
    const auto* status = replyAs<SFTPMessage::Status>(response);
    if (!status)
        throw SFTPError::invalidResponse();
    if (status->errorCode != SFTPStatusCode::ok)
        throw SFTPError::errorStatus(*status);
}

runtime::Future<std::string> SFTPClient::getRealPath(std::string path)
{
    auto logger = logger_;
    return sendRequest(SFTPMessage::RealPath{nextRequestId(), std::move(path)})
        .map([logger](const SFTPResponse& response) {
            const auto* name = replyAs<SFTPMessage::Name>(response);
            if (!name) {
                logger->warn(badOpenResponse);
                throw SFTPError::invalidResponse();
            }
            return name->path();
        });
}

// Asks for the real path of each answer in turn until one repeats its question. If "." gives
// "/home/u" and "/home/u" gives itself, two requests are made; a path that is already settled
// takes one. The coroutine is static and takes the client as a shared_ptr, so its frame keeps the
// client alive across each co_await.
runtime::Task<std::string> SFTPClient::resolve(std::shared_ptr<SFTPClient> self, std::string path)
{
    for (int round = 0; round < maximumRealPathRounds; ++round) {
        // Awaited futures are named locals: GCC 12 can destroy temporaries of a co_await twice.
        const auto asking = self->sendRequest(SFTPMessage::RealPath{self->nextRequestId(), path});
        auto response = co_await asking;
        const auto* name = replyAs<SFTPMessage::Name>(response);
        if (!name) {
            self->logger_->warn(badOpenResponse);
            throw SFTPError::invalidResponse();
        }
        auto answer = name->path();
        // Byte equality: an answer that differs only in its Unicode form costs one more round,
        // after which the server's own form is stable.
        if (answer == path)
            co_return answer;
        path = std::move(answer);
    }
    self->logger_->warn("SFTP server's REALPATH answers did not settle after {} rounds",
                        maximumRealPathRounds);
    throw SFTPError::invalidResponse();
}

// Resolves, opens, reads and closes, one request at a time. The result holds one element per NAME
// reply, not per entry: 250 entries sent in three replies give three elements, each with its own
// components.
runtime::Task<std::vector<SFTPMessage::Name>>
SFTPClient::listDirectoryTask(std::shared_ptr<SFTPClient> self, std::string path, ListingReplyCheck check)
{
    const auto resolving = runtime::spawn(self->eventLoop(), resolve(self, std::move(path)));
    auto resolved = co_await resolving;

    const auto opening = self->sendRequest(SFTPMessage::OpenDir{self->nextRequestId(), resolved});
    auto opened = co_await opening;
    const auto* handleReply = replyAs<SFTPMessage::Handle>(opened);
    if (!handleReply) {
        self->logger_->warn(badOpenResponse);
        throw SFTPError::invalidResponse();
    }
    // Kept as plain bytes because each READDIR and the final CLOSE build a fresh buffer from them.
    const auto handle = handleReply->handle.readableBytesVector();

    std::vector<SFTPMessage::Name> names;
    std::exception_ptr readError;
    // From here on the server holds an open handle, so failures are stored and not allowed to
    // leave before the CLOSE below. C++ does not permit co_await inside a catch block, hence the
    // exception_ptr.
    try {
        // Both bounds: a server may name files without end, or answer with NAMEs that name few
        // or none without end.
        std::size_t entries = 0;
        for (std::size_t round = 1;; ++round) {
            const auto reading =
                self->sendRequest(SFTPMessage::ReadDir{self->nextRequestId(), rendossh::ByteBuffer(handle)});
            auto reply = co_await reading;
            auto* name = std::get_if<SFTPMessage::Name>(&reply.payload);
            // A reply of another kind ends the reading without an error; a request that fails
            // throws from the co_await instead.
            if (!name)
                break;
            entries += name->components.size();
            // Exactly 250,000 entries in 25,000 NAME replies still pass; one more of either fails.
            // The test comes before the reply is stored, so names never grows past the limits.
            if (entries > maximumListingEntries || round > maximumListingRounds)
                throw SFTPError::responseTooLarge();
            // Runs before the reply is moved into names, so the check sees it whole and a reply it
            // rejects is not kept.
            if (check)
                check(*name);
            names.push_back(std::move(*name));
        }
    } catch (...) {
        readError = std::current_exception();
    }

    const auto closing =
        self->sendRequest(SFTPMessage::CloseFile{self->nextRequestId(), rendossh::ByteBuffer(handle)});
    auto closed = co_await closing;
    // Comes before the stored read error is raised, so a failed close takes precedence over a
    // failed read, as it does in withFile.
    expectOk(closed);
    if (readError)
        std::rethrow_exception(readError);
    co_return names;
}

runtime::Future<std::vector<SFTPMessage::Name>> SFTPClient::listDirectory(std::string path,
                                                                          ListingReplyCheck check)
{
    return runtime::spawn(eventLoop(),
                          listDirectoryTask(shared_from_this(), std::move(path), std::move(check)));
}

runtime::Future<SFTPFileAttributes> SFTPClient::getAttributes(std::string path)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting file attributes at '{}'", path);
    return attributesOf(sendRequest(SFTPMessage::Stat{nextRequestId(), std::move(path)}));
}

runtime::Future<SFTPFileAttributes> SFTPClient::getLinkAttributes(std::string path)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting link attributes at '{}'", path);
    return attributesOf(sendRequest(SFTPMessage::LStat{nextRequestId(), std::move(path)}));
}

// Shared by STAT and LSTAT, whose replies have the same form. It captures the logger alone, so the
// mapping does not need the client.
runtime::Future<SFTPFileAttributes> SFTPClient::attributesOf(runtime::Future<SFTPResponse> reply) const
{
    return reply.map([logger = logger_](const SFTPResponse& response) {
        const auto* attributes = replyAs<SFTPMessage::Attributes>(response);
        if (!attributes) {
            logger->warn(badOpenResponse);
            throw SFTPError::invalidResponse();
        }
        return attributes->attributes;
    });
}

runtime::Future<void> SFTPClient::setAttributes(std::string path, SFTPFileAttributes attributes)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting to set attributes at '{}' to {}", path, attributes.debugDescription());
    return sendRequest(SFTPMessage::SetStat{nextRequestId(), std::move(path), std::move(attributes)})
        .map([](const SFTPResponse& response) { expectOk(response); });
}

runtime::Future<std::shared_ptr<SFTPFile>> SFTPClient::openFile(std::string filePath, SFTPOpenFileFlags flags,
                                                                SFTPFileAttributes attributes)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting to open file at '{}' with flags {}", filePath,
                      flags.debugDescription());
    // The callback needs the client itself, not just its logger, because the SFTPFile it creates
    // is given the shared pointer.
    auto self = shared_from_this();
    return sendRequest(SFTPMessage::OpenFile{nextRequestId(), filePath, flags, std::move(attributes)})
        .map([self, filePath](const SFTPResponse& response) {
            const auto* handle = replyAs<SFTPMessage::Handle>(response);
            if (!handle) {
                self->logger_->warn(badOpenResponse);
                throw SFTPError::invalidResponse();
            }
            if (self->logger_->should_log(spdlog::level::debug))
                self->logger_->debug("SFTP opened file {}, file handle {}", filePath,
                                     sftpHandleDebugDescription(handle->handle));
            return std::make_shared<SFTPFile>(self, handle->handle, filePath);
        });
}

runtime::Future<void> SFTPClient::createDirectory(std::string path, SFTPFileAttributes attributes)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting mkdir at '{}'", path);
    // The paths are copied into the request, not moved, because the callback logs them after the
    // reply. The same holds for the removals and renames below.
    auto logger = logger_;
    return sendRequest(SFTPMessage::MkDir{nextRequestId(), path, std::move(attributes)})
        .map([logger, path](const SFTPResponse&) { logger->debug("SFTP created directory {}", path); });
}

runtime::Future<void> SFTPClient::remove(std::string path)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting remove file at '{}'", path);
    auto logger = logger_;
    return sendRequest(SFTPMessage::Remove{nextRequestId(), path}).map([logger, path](const SFTPResponse&) {
        logger->debug("SFTP removed file at {}", path);
    });
}

runtime::Future<void> SFTPClient::rmdir(std::string path)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting remove directory at '{}'", path);
    auto logger = logger_;
    return sendRequest(SFTPMessage::RmDir{nextRequestId(), path}).map([logger, path](const SFTPResponse&) {
        logger->debug("SFTP removed directory at {}", path);
    });
}

runtime::Future<void> SFTPClient::rename(std::string oldPath, std::string newPath, std::uint32_t flags)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting rename file at '{}' to '{}'", oldPath, newPath);
    auto logger = logger_;
    return sendRequest(SFTPMessage::Rename{nextRequestId(), oldPath, newPath, flags})
        .map([logger, oldPath, newPath](const SFTPResponse&) {
            logger->debug("SFTP renamed file at {} to {}", oldPath, newPath);
        });
}

// Both strings must match exactly, so an extension offered in another version does not count.
// Before initialize has completed the list is empty and the answer is false.
bool SFTPClient::offers(std::string_view extension, std::string_view version) const
{
    return std::any_of(extensions_.begin(), extensions_.end(), [&](const auto& offered) {
        return offered.first == extension && offered.second == version;
    });
}

runtime::Future<void> SFTPClient::posixRename(std::string oldPath, std::string newPath)
{
    if (logger_->should_log(spdlog::level::info))
        logger_->info("SFTP requesting posix-rename of file at '{}' to '{}'", oldPath, newPath);
    // The extension's data is two SSH strings, old path first, each with a four-byte length before
    // it: "/a" and "/b" make 12 bytes, 4 + 2 for each. Swapping the two calls would reverse the
    // rename.
    rendossh::ByteBuffer paths;
    paths.writeSSHString(std::string_view(oldPath));
    paths.writeSSHString(std::string_view(newPath));
    auto logger = logger_;
    return sendRequest(SFTPMessage::Extended{nextRequestId(), "posix-rename@openssh.com", std::move(paths)})
        .map([logger, oldPath, newPath](const SFTPResponse& response) {
            // Checked before the log line, so a rename is logged as done only after an ok status.
            expectOk(response);
            logger->debug("SFTP renamed file at {} to {}", oldPath, newPath);
        });
}

} // namespace korvane
