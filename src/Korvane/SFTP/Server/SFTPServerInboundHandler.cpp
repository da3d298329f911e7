/*
 * Answers a client's SFTP requests by turning decoded messages into calls on the delegate or on
 * open handles, run on a task pool, and writing the results back under the request's id.
 * channelRead feeds dispatch, which demands INIT first and picks the method for the message kind.
 * READ, WRITE and file CLOSE go through one chain of futures in arrival order; path requests run
 * beside it. hold and letGo count queued bytes and pause reading when too many wait. The maps,
 * counters and flags have no lock, so continuations must run on the event loop.
 */
#include "Korvane/SFTP/Server/SFTPServerInboundHandler.h"
#include "Korvane/ErrorDescription.h"

#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SFTP/SFTPRenameFlags.h"
#include "Korvane/SSHBufferHelpers.h"
#include "Korvane/Server/DetachedTask.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelOption.h"
#include "Runtime/ChannelPipeline.h"

namespace korvane {

namespace {
const char* const languageTag = "EN";

// What a delegate's failure tells the client: its own status when it threw one, else failure.
SFTPMessage::Status failureStatus(std::uint32_t requestId, std::exception_ptr error)
{
    // No exception to look at: openFile passes null when the delegate returned no file without
    // throwing. Rethrowing a null pointer is undefined, so this test must come before the try.
    if (!error)
        return SFTPMessage::Status(requestId, SFTPStatusCode::failure, "", languageTag);
    try {
        std::rethrow_exception(error);
    } catch (const SFTPMessage::Status& status) {
        // The id is the request's, not the thrown status's: a delegate is not told it, and
        // SFTPDelegate's own default throws with 0.
        return SFTPMessage::Status(requestId, status.errorCode, status.message, languageTag);
    } catch (...) {
        // The text of other exceptions stays on the server; the client gets failure with an empty
        // message.
        return SFTPMessage::Status(requestId, SFTPStatusCode::failure, "", languageTag);
    }
}

// About what a reply takes while it waits to be sent: its data or its entries, and its fields.
std::size_t replySize(const SFTPMessage& reply)
{
    // A flat allowance: a READ reply with 32768 bytes of data counts as 32832.
    constexpr std::size_t fields = 64;
    if (const auto* data = std::get_if<SFTPMessage::FileData>(&reply.payload))
        return fields + data->data.readableBytes();
    if (const auto* name = std::get_if<SFTPMessage::Name>(&reply.payload)) {
        std::size_t size = fields;
        // Each entry adds the allowance again plus both names: two entries with 60 bytes of names
        // each make 64 + 2 * 124 = 312.
        for (const auto& entry : name->components)
            size += fields + entry.filename.size() + entry.longname.size();
        return size;
    }
    return fields;
}

// CLOSE of a handle that is not open: OpenSSH's sftp-server answers "no such file" there (and
// failure to every other request on such a handle).
SFTPMessage::Status noSuchHandle(std::uint32_t requestId)
{
    return SFTPMessage::Status(requestId, SFTPStatusCode::noSuchFile, "No such file", languageTag);
}

} // namespace

// previousTask_ starts out completed, so the first link given to appendToChain has nothing to wait
// for.
SFTPServerInboundHandler::SFTPServerInboundHandler(std::shared_ptr<spdlog::logger> logger,
                                                   std::shared_ptr<SFTPDelegate> delegate,
                                                   runtime::EventLoop& eventLoop,
                                                   std::optional<std::string> username,
                                                   std::shared_ptr<DelegatePool> pool,
                                                   const SSHServerSettings& settings)
    : logger_(std::move(logger)), delegate_(std::move(delegate)), eventLoop_(&eventLoop),
      previousTask_(eventLoop.makeSucceededVoidFuture()), username_(std::move(username)),
      pool_(std::move(pool)), maxOpenHandles_(settings.maxOpenSFTPHandles),
      maxReadLength_(settings.maxSFTPReadLength), outputLimit_(settings.channelOutputLimit)
{}

// Counts bytes that wait, whether queued requests or unsent replies, and turns the channel's
// automatic reading off once the total passes outputLimit_. Each hold needs one letGo of the same
// size, or the total drifts and reading may stay off.
void SFTPServerInboundHandler::hold(std::size_t bytes)
{
    held_ += bytes;
    if (held_ <= outputLimit_ || readingStopped_ || !context_)
        return;
    readingStopped_ = true;
    context_->channel().setOptionSync(runtime::ChannelOption::autoRead(), false);
}

// Takes bytes off the count and turns reading on again at half the limit rather than just below
// it, so that it does not flip with each reply. With a limit of 1000, reading stops at 1001 and
// resumes at 500 or less.
void SFTPServerInboundHandler::letGo(std::size_t bytes)
{
    // Clamped, as an unsigned count would otherwise wrap to a huge value and keep reading stopped.
    held_ -= std::min(bytes, held_);
    if (!readingStopped_ || held_ > outputLimit_ / 2 || !context_)
        return;
    readingStopped_ = false;
    auto& channel = context_->channel();
    channel.setOptionSync(runtime::ChannelOption::autoRead(), true);
    channel.pipeline().read();
}

void SFTPServerInboundHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    // Kept beyond this call, since replies are written from continuations that run much later. An
    // empty context_ means the handler is off the pipeline; code that uses it must check for that.
    context_ = ctx.pipeline().context(ctx.handler());
}

void SFTPServerInboundHandler::handlerRemoved(runtime::ChannelHandlerContext&)
{
    // Cleared first, so replies that finish later fail in sendReply instead of using a context
    // that has left the pipeline.
    context_.reset();
    end();
}

void SFTPServerInboundHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    end();
    ctx.fireChannelInactive();
}

// Shuts the session's handles down once, though channelInactive and handlerRemoved may both call
// it. Setting ended_ at once makes queued READs skip their file and tells opens still running that
// nobody wants their result; the handles themselves go only after the chain.
void SFTPServerInboundHandler::end()
{
    if (ended_)
        return;
    ended_ = true;
    // The writes the client sent before it went are done first: their data must not be lost.
    auto self = shared_from_this();
    // self keeps the handler alive until the chain has run. CLOSE links queued earlier have taken
    // their files out of files_ by then, so this loop does not close those a second time.
    previousTask_.whenComplete([self](const runtime::Result<void>&) {
        for (auto& [number, file] : self->files_)
            detachedTask(
                *self->eventLoop_, self->pool_, [file = file] { file->closeFile(); },
                DelegatePool::Admission::always);
        self->files_.clear();
        self->closing_.clear();
        self->directories_.clear();
        self->directoryListing_.clear();
    });
}

// Checks the limit before an open starts and answers the request itself when it is reached, so a
// caller that gets false just returns. Opens under way count as well, or a burst of requests would
// all pass before the first one finished. With a limit of 100, 98 open handles and 1 opening, one
// more passes and the next is refused.
bool SFTPServerInboundHandler::reserveHandle(std::uint32_t requestId)
{
    if (files_.size() + directories_.size() + opening_ >= maxOpenHandles_) {
        sendReply(M::Status(requestId, SFTPStatusCode::failure, "too many open handles", languageTag));
        return false;
    }
    // Must be given back by one --opening_ in the caller's continuation, on success and failure
    // alike; a missed one would cost a slot for the rest of the session.
    ++opening_;
    return true;
}

// Counts how many entries from the front fit one NAME reply of maximumReplyLength bytes, 0 when
// not even the first does. Attributes vary in size, so they are encoded into a scratch buffer to
// measure them. An entry named a.txt with a 60-byte longname takes 4 + 5 + 4 + 60 = 73 bytes plus
// its attributes.
std::size_t SFTPServerInboundHandler::entriesThatFit(const std::vector<SFTPPathComponent>& entries)
{
    // Type, request id and count come before the entries.
    std::size_t length = 1 + 4 + 4;
    std::size_t count = 0;
    for (const auto& entry : entries) {
        rendossh::ByteBuffer attributes;
        writeSFTPFileAttributes(attributes, entry.attributes);
        length += 4 + entry.filename.size() + 4 + entry.longname.size() + attributes.readableBytes();
        if (length > maximumReplyLength)
            break;
        ++count;
    }
    return count;
}

// The handle a client gets is just the number's four bytes, which handleNumber reads back.
rendossh::ByteBuffer SFTPServerInboundHandler::handleString(std::uint32_t number)
{
    rendossh::ByteBuffer b;
    b.writeInteger(number);
    return b;
}

std::optional<std::uint32_t> SFTPServerInboundHandler::handleNumber(const rendossh::ByteBuffer& handle)
{
    // Whole or not at all: a longer string that starts like a handle is another handle.
    if (handle.readableBytes() != 4)
        return std::nullopt;
    // Reads at the reader index without moving it, so the command's buffer stays whole.
    return handle.getInteger<std::uint32_t>(handle.readerIndex());
}

// One counter serves files and directories, so until it wraps a number names one or the other, and
// closeFile can try the two maps in turn.
std::uint32_t SFTPServerInboundHandler::issueHandle()
{
    return currentHandleID_++; // wraps after 4294967295
}

// Writes one reply and returns a future for when it is out. Its size is held until the write
// completes or fails, so a client that does not take its replies ends up pausing its own requests.
// Off the pipeline nothing is written or held, and the future fails at once.
runtime::Future<void> SFTPServerInboundHandler::sendReply(SFTPMessage reply)
{
    runtime::Promise<void> written(*eventLoop_);
    if (!context_) {
        written.fail(runtime::ChannelError(runtime::ChannelError::Kind::ioOnClosedChannel));
        return written.future();
    }
    // The write completes once the client's window has let the reply out.
    const auto size = replySize(reply);
    // The size is measured before reply is moved away, and held before the write, which might
    // complete at once.
    hold(size);
    context_->writeAndFlush(std::move(reply), written);
    auto self = shared_from_this();
    written.future().whenComplete([self, size](const runtime::Result<void>&) { self->letGo(size); });
    return written.future();
}

runtime::Future<void> SFTPServerInboundHandler::writeFailure(std::uint32_t requestId,
                                                             std::exception_ptr error)
{
    return sendReply(failureStatus(requestId, error));
}

// Sends a channel failure event and closes the channel from that event's continuation, so the
// failure goes ahead of the close. The lambda has its own copy of the context, because context_
// may be cleared in between.
runtime::Future<void> SFTPServerInboundHandler::failAndClose()
{
    runtime::Promise<void> sent(*eventLoop_);
    if (!context_) {
        sent.fail(runtime::ChannelError(runtime::ChannelError::Kind::ioOnClosedChannel));
        return sent.future();
    }
    auto ctx = context_;
    ctx->triggerUserOutboundEvent(rendossh::ChannelFailureEvent{}, sent);
    return sent.future().map([ctx] { ctx->close(runtime::CloseMode::all); });
}

// Runs link after the links added before it have finished, which keeps file operations in the
// order the client sent them without blocking the event loop. previousTask_ is the tail: the new
// link waits on it, then its own done becomes the tail. With two WRITEs and a CLOSE queued, the
// file is closed after the second WRITE has completed.
void SFTPServerInboundHandler::appendToChain(std::function<runtime::Future<void>()> link, std::size_t size)
{
    // Every link runs, whatever became of the one before: a failed reply must not drop the writes
    // queued behind it. A queued request counts as held until its turn.
    hold(size);
    runtime::Promise<void> done(*eventLoop_);
    auto self = shared_from_this();
    previousTask_.whenComplete([self, size, link = std::move(link), done](const runtime::Result<void>&) {
        // Its turn has come: the bytes no longer count as queued, though the operation itself is
        // still to run.
        self->letGo(size);
        runtime::Future<void> ran = done.future();
        try {
            ran = link();
        } catch (...) {
            // A link that throws before it returns a future must still complete done, or
            // everything queued behind it would wait forever.
            done.succeed();
            return;
        }
        ran.whenComplete([done](const runtime::Result<void>&) { done.succeed(); });
    });
    previousTask_ = done.future();
}

// Finds the open file, then runs operation on it in the pool and returns the result as a future.
// The lookup happens at the time of the call: for a queued READ or WRITE that is its turn in the
// chain, so one queued behind the file's CLOSE finds nothing. A bad handle gives a failed future,
// which callers turn into STATUS failure.
template <class T>
runtime::Future<T> SFTPServerInboundHandler::withFileHandle(const rendossh::ByteBuffer& handle,
                                                            std::function<T(SFTPFileHandle&)> operation)
{
    const auto number = handleNumber(handle);
    const auto found = number ? files_.find(*number) : files_.end();
    if (found == files_.end()) {
        if (logger_ && logger_->should_log(spdlog::level::err))
            logger_->error("bad SFTP file handle");
        return eventLoop_->makeFailedFuture<T>(std::make_exception_ptr(SFTPError::fileHandleInvalid()));
    }
    // The copy keeps the file alive while the pool works on it, even if its entry leaves files_
    // meanwhile.
    auto file = found->second;
    return detachedTask(*eventLoop_, pool_,
                        [file, operation = std::move(operation)] { return operation(*file); });
}

// Takes SFTP messages off the pipeline; data of another type is passed on untouched.
void SFTPServerInboundHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    auto* message = std::any_cast<SFTPMessage>(&data);
    if (!message) {
        ctx.fireChannelRead(std::move(data));
        return;
    }
    dispatch(std::move(*message));
}

// Ends the session when the client closes its side, and passes other events on. The lambda holds
// the channel itself, so the close does not depend on this handler's context. WRITEs already
// queued still run, as end() waits for the chain.
void SFTPServerInboundHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                         runtime::AnyMessage event)
{
    if (auto* e = std::any_cast<runtime::ChannelEvent>(&event);
        e && *e == runtime::ChannelEvent::inputClosed()) {
        // The client is done: the session ends as sftp-server's ends through sshd, with exit status
        // 0 and then the close, whether the status could be sent or not.
        auto channel = ctx.channel().shared_from_this();
        runtime::Promise<void> told(*eventLoop_);
        told.future().whenComplete(
            [channel](const runtime::Result<void>&) { channel->close(runtime::CloseMode::all); });
        channel->pipeline().triggerUserOutboundEvent(rendossh::SSHChannelRequestEvent::ExitStatus{0}, told);
        return;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

namespace {

// The paths a request names, for the check that none holds a NUL.
std::vector<const std::string*> pathsOf(const SFTPMessage& message)
{
    using M = SFTPMessage;
    // The pointers lead into message, so they are good only while it lives. OPENDIR carries its
    // path in the field called handle. EXTENDED is not covered: its paths are still encoded in its
    // data, so extended() makes the same check after decoding. A new request kind with a path
    // needs a branch here.
    return std::visit(
        [](const auto& command) -> std::vector<const std::string*> {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, M::OpenFile> || std::is_same_v<C, M::MkDir> ||
                          std::is_same_v<C, M::RmDir>)
                return {&command.filePath};
            else if constexpr (std::is_same_v<C, M::OpenDir>)
                return {&command.handle};
            else if constexpr (std::is_same_v<C, M::Stat> || std::is_same_v<C, M::LStat> ||
                               std::is_same_v<C, M::SetStat> || std::is_same_v<C, M::Readlink> ||
                               std::is_same_v<C, M::RealPath>)
                return {&command.path};
            else if constexpr (std::is_same_v<C, M::Remove>)
                return {&command.filename};
            else if constexpr (std::is_same_v<C, M::Symlink>)
                return {&command.targetPath, &command.linkPath};
            else if constexpr (std::is_same_v<C, M::Rename>)
                return {&command.oldPath, &command.newPath};
            else
                return {};
        },
        message.payload);
}

std::optional<std::uint32_t> requestIdOf(const SFTPMessage& message)
{
    // Decided at compile time: a record type without a requestId field gives nothing. The kinds
    // that pathsOf lists all have one, so dispatch's fallback to 0 does not come into play there.
    return std::visit(
        [](const auto& command) -> std::optional<std::uint32_t> {
            if constexpr (requires { command.requestId; })
                return command.requestId;
            else
                return std::nullopt;
        },
        message.payload);
}

} // namespace

// Logs the reason and closes the channel without a reply. sessionOver_ is needed besides the
// close, since messages already on their way can still reach dispatch.
void SFTPServerInboundHandler::endSession(const char* why)
{
    if (logger_ && logger_->should_log(spdlog::level::err))
        logger_->error("{}", why);
    sessionOver_ = true;
    if (context_)
        context_->close(runtime::CloseMode::all);
}

// Checks a message, then hands it to the method for its kind. A finished session drops the
// message, a request before INIT ends the session, and a NUL in a path gets a reply but leaves the
// session open. The methods get a reference into message, which dies on return, so whatever they
// run later must work on copies.
void SFTPServerInboundHandler::dispatch(SFTPMessage message)
{
    if (sessionOver_)
        return;
    // INIT comes first, as with OpenSSH's sftp-server: before it nothing is agreed, and a client that
    // skips it is not one this server knows how to answer.
    const bool init = std::holds_alternative<M::Initialize>(message.payload);
    if (!init && !initialized_) {
        endSession("SFTP request received before INIT");
        return;
    }
    // A path names its file up to a NUL for any C library: a delegate that checks the whole name
    // (its ending, say) would act on another file than it checked.
    for (const auto* path : pathsOf(message))
        if (path->find('\0') != std::string::npos) {
            sendReply(M::Status(requestIdOf(message).value_or(0), SFTPStatusCode::badMessage,
                                "path holds a NUL byte", languageTag));
            return;
        }
    std::visit(
        [this](auto& command) {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, M::Initialize>)
                initialize(command);
            else if constexpr (std::is_same_v<C, M::OpenFile>)
                openFile(command);
            else if constexpr (std::is_same_v<C, M::CloseFile>)
                closeFile(command);
            else if constexpr (std::is_same_v<C, M::ReadFile>)
                readFile(command);
            else if constexpr (std::is_same_v<C, M::WriteFile>)
                writeFile(command);
            else if constexpr (std::is_same_v<C, M::MkDir>)
                createDir(command);
            else if constexpr (std::is_same_v<C, M::RmDir>)
                removeDir(command);
            else if constexpr (std::is_same_v<C, M::OpenDir>)
                openDir(command);
            else if constexpr (std::is_same_v<C, M::ReadDir>)
                readDir(command);
            else if constexpr (std::is_same_v<C, M::Stat>)
                stat(command.requestId, command.path, true);
            else if constexpr (std::is_same_v<C, M::LStat>)
                stat(command.requestId, command.path, false);
            else if constexpr (std::is_same_v<C, M::FileStat>)
                fileStat(command);
            else if constexpr (std::is_same_v<C, M::Remove>)
                removeFile(command);
            else if constexpr (std::is_same_v<C, M::FileSetStat>)
                fileSetStat(command);
            else if constexpr (std::is_same_v<C, M::SetStat>)
                setStat(command);
            else if constexpr (std::is_same_v<C, M::Symlink>)
                symlink(command);
            else if constexpr (std::is_same_v<C, M::Readlink>)
                readlink(command);
            else if constexpr (std::is_same_v<C, M::RealPath>)
                realPath(command);
            else if constexpr (std::is_same_v<C, M::Rename>)
                rename(command);
            else if constexpr (std::is_same_v<C, M::Extended>)
                extended(command);
            else
                // A reply kind: no client sends one.
                failAndClose();
        },
        message.payload);
}

void SFTPServerInboundHandler::initialize(const M::Initialize&)
{
    // Version 3 whatever the client named, and again for an INIT that comes twice: OpenSSH's
    // sftp-server answers so, and its clients expect nothing else. The numbers are the extensions'
    // own versions.
    initialized_ = true;
    sendReply(M::Version{SFTPProtocolVersion::v3,
                         {{"posix-rename@openssh.com", "1"}, {"statvfs@openssh.com", "2"}}});
}

// Handles requests named by a string, with their arguments packed in data. The names must match
// those offered in initialize's VERSION reply; a new extension needs an entry there and a branch
// here.
void SFTPServerInboundHandler::extended(const M::Extended& command)
{
    const auto requestId = command.requestId;
    // A copy, since command is const and each path() call consumes one length-prefixed string from
    // the buffer.
    auto data = command.data;
    auto path = [&data]() -> std::optional<std::string> {
        auto bytes = readSSHBuffer(data);
        if (!bytes)
            return std::nullopt;
        const auto view = bytes->readableBytesView();
        return std::string(view.begin(), view.end());
    };
    const auto refuse = [this, requestId](const char* why) {
        sendReply(M::Status(requestId, SFTPStatusCode::badMessage, why, languageTag));
    };
    auto delegate = delegate_;
    if (command.request == "posix-rename@openssh.com") {
        // The calls must stay in this order, as the old path comes first in the data.
        auto oldPath = path();
        auto newPath = path();
        if (!oldPath || !newPath)
            return refuse("malformed request");
        if (oldPath->find('\0') != std::string::npos || newPath->find('\0') != std::string::npos)
            return refuse("path holds a NUL byte");
        answerStatus(requestId, [delegate, oldPath = *oldPath, newPath = *newPath, context = sshContext()] {
            return delegate->rename(oldPath, newPath, SFTPRenameFlags::overwrite, context);
        });
        return;
    }
    if (command.request == "statvfs@openssh.com") {
        auto target = path();
        if (!target)
            return refuse("malformed request");
        if (target->find('\0') != std::string::npos)
            return refuse("path holds a NUL byte");
        auto self = shared_from_this();
        // Not sent through answerStatus, because success is answered with encoded statistics in an
        // extended reply rather than with a status.
        detachedTask(*eventLoop_, pool_, [delegate, target = *target, context = sshContext()] {
            return delegate->fileSystemStatistics(target, context);
        }).whenComplete([self, requestId](const runtime::Result<SFTPFileSystemStatistics>& r) {
            if (!r.ok()) {
                self->writeFailure(requestId, r.error());
                return;
            }
            rendossh::ByteBuffer reply;
            r.value().write(reply);
            self->sendReply(M::ExtendedReply{requestId, std::move(reply)});
        });
        return;
    }
    // No other extension is named in this server's VERSION.
    sendReply(M::Status(requestId, SFTPStatusCode::unsupportedOperation, "unsupported request", languageTag));
}

// Opens a file in the pool and, once it is open, stores it under a new number and sends that as
// the handle. The open stays off the chain: until the reply is out the client has no handle to
// read or write with.
void SFTPServerInboundHandler::openFile(const M::OpenFile& command)
{
    auto self = shared_from_this();
    auto delegate = delegate_;
    const auto requestId = command.requestId;
    if (!reserveHandle(requestId))
        return;
    // The lambda copies command, whose message is gone when the pool gets to it; sshContext() is
    // evaluated here, before the task is handed over.
    detachedTask(*eventLoop_, pool_, [delegate, command, context = sshContext()] {
        return delegate->openFile(command.filePath, command.attributes, command.pFlags, context);
    }).whenComplete([self, requestId](const runtime::Result<std::shared_ptr<SFTPFileHandle>>& r) {
        // Done whatever the outcome: the slot is either freed or passes to the files_ entry made
        // below.
        --self->opening_;
        if (r.ok() && r.value() && self->ended_) {
            // Opened after the client left: nobody will close it.
            detachedTask(
                *self->eventLoop_, self->pool_, [file = r.value()] { file->closeFile(); },
                DelegatePool::Admission::always);
            return;
        }
        // A delegate may also return null without throwing; that is answered as plain failure.
        if (!r.ok() || !r.value()) {
            self->writeFailure(requestId, r.ok() ? nullptr : r.error());
            return;
        }
        const auto number = self->issueHandle();
        self->files_[number] = r.value();
        self->sendReply(M::Handle{requestId, handleString(number)});
    });
}

// Closes a file or a directory. A file's close waits on the chain, so READs and WRITEs sent
// earlier finish first. Until then the file stays in files_ for them to find, and closing_ marks
// it, so that a second CLOSE falls through to the no such file reply instead of closing it twice.
void SFTPServerInboundHandler::closeFile(const M::CloseFile& command)
{
    const auto requestId = command.requestId;
    const auto number = handleNumber(command.handle);
    auto self = shared_from_this();
    if (!number) {
        if (logger_ && logger_->should_log(spdlog::level::err))
            logger_->error("bad SFTP file handle");
        sendReply(noSuchHandle(requestId));
        return;
    }
    if (auto file = files_.find(*number); file != files_.end() && !closing_.contains(*number)) {
        auto handle = file->second;
        closing_.insert(*number);
        appendToChain([self, handle, number, requestId] {
            // Removed at the close's turn, not on arrival, because earlier links look the file up
            // by number. This also frees the slot that reserveHandle counts.
            self->files_.erase(*number);
            self->closing_.erase(*number);
            return detachedTask(*self->eventLoop_, self->pool_, [handle] { return handle->closeFile(); })
                .flatMap([self, requestId](const SFTPStatusCode& code) {
                    return self->sendReply(M::Status(requestId, code, "uploaded", languageTag));
                })
                .flatMapError([self, requestId](std::exception_ptr error) {
                    return self->writeFailure(requestId, error);
                });
        });
        return;
    }
    // Directories are dropped at once rather than in turn. A batch still being read keeps its own
    // reference to the directory, and its continuation finds no listing and stops.
    if (directories_.erase(*number) > 0) {
        // READDIRs still waiting for the directory's next batch find it closed.
        for (const auto waiting : directoryListing_.at(*number).waiting)
            sendReply(M::Status(waiting, SFTPStatusCode::failure, "", languageTag));
        // Both directory maps gain and lose a number together, which is what lets at() succeed
        // here and in serveDirectory.
        directoryListing_.erase(*number);
        // The reply takes its turn behind file operations sent earlier.
        appendToChain([self, requestId] {
            return self->sendReply(M::Status(requestId, SFTPStatusCode::ok, "closed", languageTag));
        });
        return;
    }
    if (logger_ && logger_->should_log(spdlog::level::err))
        logger_->error("unknown SFTP handle");
    sendReply(noSuchHandle(requestId));
}

// Reads in turn on the chain and answers with data, or with eof when the file returns no bytes.
// With maxReadLength_ at 65536, a READ of 100000 bytes asks the file for 65536.
void SFTPServerInboundHandler::readFile(const M::ReadFile& command)
{
    auto self = shared_from_this();
    // Servers cap what one READ may ask for; the client reads on from where the data stops.
    const auto length = std::min(command.length, maxReadLength_);
    appendToChain([self, command, length] {
        // Nobody is left to read the answer.
        if (self->ended_)
            return self->eventLoop_->makeSucceededVoidFuture();
        return self
            ->withFileHandle<std::vector<std::uint8_t>>(
                command.handle, [offset = command.offset,
                                 length](SFTPFileHandle& file) { return file.readFile(offset, length); })
            .flatMap([self, requestId = command.requestId](const std::vector<std::uint8_t>& bytes) {
                if (bytes.empty())
                    return self->sendReply(M::Status(requestId, SFTPStatusCode::eof, "EOF", languageTag));
                return self->sendReply(M::FileData{requestId, rendossh::ByteBuffer(bytes)});
            })
            .flatMapError([self, requestId = command.requestId](std::exception_ptr error) {
                // Reached for a bad handle as well as for a readFile that throws.
                return self->writeFailure(requestId, error);
            });
    });
}

// Writes in turn on the chain and answers with the code the file returns. The data counts as held
// while it waits, so a client that sends faster than the file takes it is paused; a WRITE of 32768
// bytes holds 32832.
void SFTPServerInboundHandler::writeFile(const M::WriteFile& command)
{
    auto self = shared_from_this();
    // No check of ended_ as in readFile: a WRITE sent before the client left is still carried out.
    // The link keeps its own copy of command until its turn.
    appendToChain(
        [self, command] {
            return self
                ->withFileHandle<SFTPStatusCode>(command.handle,
                                                 [data = command.data.readableBytesVector(),
                                                  offset = command.offset](SFTPFileHandle& file) mutable {
                                                     // The operation runs once and gives its bytes away,
                                                     // which is why the lambda is mutable.
                                                     return file.writeFile(std::move(data), offset);
                                                 })
                .flatMap([self, requestId = command.requestId](const SFTPStatusCode& code) {
                    return self->sendReply(M::Status(requestId, code, "", languageTag));
                })
                .flatMapError([self, requestId = command.requestId](std::exception_ptr error) {
                    return self->writeFailure(requestId, error);
                });
        },
        64 + command.data.readableBytes());
}

// Runs a delegate call in the pool and sends the status it returns, or the one its exception maps
// to. Nothing here orders the calls: two requests may run at once and be answered in either order,
// matched by request id, so a client that needs a folder before filling it has to wait for MKDIR's
// reply.
void SFTPServerInboundHandler::answerStatus(std::uint32_t requestId, std::function<SFTPStatusCode()> call)
{
    auto self = shared_from_this();
    detachedTask(*eventLoop_, pool_, std::move(call))
        .whenComplete([self, requestId](const runtime::Result<SFTPStatusCode>& r) {
            if (r.ok())
                self->sendReply(M::Status(requestId, r.value(), "", languageTag));
            else
                self->writeFailure(requestId, r.error());
        });
}

void SFTPServerInboundHandler::createDir(const M::MkDir& command)
{
    auto delegate = delegate_;
    answerStatus(command.requestId, [delegate, command, context = sshContext()] {
        return delegate->createDir(command.filePath, command.attributes, context);
    });
}

void SFTPServerInboundHandler::removeDir(const M::RmDir& command)
{
    auto delegate = delegate_;
    answerStatus(command.requestId, [delegate, command, context = sshContext()] {
        return delegate->removeDir(command.filePath, context);
    });
}

void SFTPServerInboundHandler::removeFile(const M::Remove& command)
{
    auto delegate = delegate_;
    answerStatus(command.requestId, [delegate, command, context = sshContext()] {
        return delegate->removeFile(command.filename, context);
    });
}

void SFTPServerInboundHandler::setStat(const M::SetStat& command)
{
    auto delegate = delegate_;
    answerStatus(command.requestId, [delegate, command, context = sshContext()] {
        // The delegate takes the attributes first here, unlike in createDir.
        return delegate->setStat(command.attributes, command.path, context);
    });
}

void SFTPServerInboundHandler::symlink(const M::Symlink& command)
{
    auto delegate = delegate_;
    answerStatus(command.requestId, [delegate, command, context = sshContext()] {
        // Both arguments are strings, so swapping them would compile and make the link the wrong
        // way round.
        return delegate->symlink(command.targetPath, command.linkPath, context);
    });
}

// Passes the client's flags on with the overwrite bit cleared: 0x3 becomes 0x2, so atomic survives
// while an existing target must still be refused.
void SFTPServerInboundHandler::rename(const M::Rename& command)
{
    auto delegate = delegate_;
    answerStatus(command.requestId, [delegate, command, context = sshContext()] {
        // A plain RENAME never replaces its target; only posix-rename does.
        return delegate->rename(command.oldPath, command.newPath, command.flags & ~SFTPRenameFlags::overwrite,
                                context);
    });
}

// Opens a directory in the pool and enters its number in two maps: directories_ holds the
// delegate's object, directoryListing_ the batches in hand and the READDIRs that wait.
void SFTPServerInboundHandler::openDir(const M::OpenDir& command)
{
    auto self = shared_from_this();
    auto delegate = delegate_;
    const auto requestId = command.requestId;
    if (!reserveHandle(requestId))
        return;
    // Only opened here: the entries are read a batch per READDIR, as sftp-server reads them.
    detachedTask(
        *eventLoop_, pool_,
        [delegate, path = command.handle, context = sshContext()]() -> std::shared_ptr<SFTPDirectoryHandle> {
            // Null is turned into a throw, so the continuation has one failure path and
            // directories_ holds no null for serveDirectory to call.
            auto directory = delegate->openDir(path, context);
            if (!directory)
                throw SFTPMessage::Status(0, SFTPStatusCode::failure, "", languageTag);
            return directory;
        })
        .whenComplete([self, requestId](const runtime::Result<std::shared_ptr<SFTPDirectoryHandle>>& r) {
            --self->opening_;
            // The client has left. Unlike a file, a directory handle has no close call, so letting
            // go of the reference is enough.
            if (self->ended_)
                return;
            if (!r.ok()) {
                self->writeFailure(requestId, r.error());
                return;
            }
            const auto number = self->issueHandle();
            self->directories_[number] = r.value();
            self->directoryListing_[number] = SFTPDirectoryHandleIterator{};
            self->sendReply(M::Handle{requestId, handleString(number)});
        });
}

// Queues the request id and leaves it to serveDirectory when to answer, so several READDIRs may be
// outstanding on one handle. The number is looked up among directories alone: a file's handle gets
// failure.
void SFTPServerInboundHandler::readDir(const M::ReadDir& command)
{
    const auto number = handleNumber(command.handle);
    const auto found = number ? directoryListing_.find(*number) : directoryListing_.end();
    if (found == directoryListing_.end()) {
        if (logger_ && logger_->should_log(spdlog::level::err))
            logger_->error("bad SFTP directory handle");
        sendReply(M::Status(command.requestId, SFTPStatusCode::failure, "", languageTag));
        return;
    }
    found->second.waiting.push_back(command.requestId);
    serveDirectory(*number);
}

// Moves one directory's listing along: answers waiting READDIRs from batches in hand, oldest
// first, and starts a nextBatch when there are none; that read's continuation calls it again. With
// requests 5 and 6 waiting and a first batch of three names that fit one packet, 5 gets the names
// and a second read starts; if that gives nothing, 6 gets eof. It must be called after each change
// to waiting or listing, or requests are left hanging.
void SFTPServerInboundHandler::serveDirectory(std::uint32_t number)
{
    const auto found = directoryListing_.find(number);
    if (found == directoryListing_.end())
        return;
    auto& iterator = found->second;
    while (!iterator.waiting.empty() && !iterator.reading) {
        // A batch without entries is no reply of its own (an empty folder lists as just its end).
        while (!iterator.listing.empty() && iterator.listing.front().path.empty())
            iterator.listing.pop_front();
        // Once ended is set this holds with an empty listing too, and answerReadDir then replies
        // eof, also to READDIRs that come later.
        if (!iterator.listing.empty() || iterator.ended) {
            const auto requestId = iterator.waiting.front();
            iterator.waiting.pop_front();
            answerReadDir(requestId, iterator);
            continue;
        }
        // Ends the loop and bars a second nextBatch while this one runs, which keeps the batches
        // in order and the directory with one task at a time.
        iterator.reading = true;
        auto self = shared_from_this();
        detachedTask(*eventLoop_, pool_, [directory = directories_.at(number), context = sshContext()] {
            return directory->nextBatch(context);
        }).whenComplete([self, number](const runtime::Result<std::optional<SFTPFileListing>>& r) {
            // Looked up again by number, since a CLOSE may have removed the entry while the read
            // ran.
            const auto found = self->directoryListing_.find(number);
            // Closed meanwhile: its waiting READDIRs were answered then.
            if (self->ended_ || found == self->directoryListing_.end())
                return;
            auto& iterator = found->second;
            iterator.reading = false;
            if (!r.ok()) {
                // waiting cannot be empty here: a read starts only with a request in it, and none
                // is taken out while reading is set, unless the whole entry goes. Just the oldest
                // request gets the error; the next one tries nextBatch again.
                const auto requestId = iterator.waiting.front();
                iterator.waiting.pop_front();
                self->writeFailure(requestId, r.error());
            } else if (r.value()) {
                iterator.listing.push_back(std::move(*r.value()));
            } else {
                iterator.ended = true;
            }
            self->serveDirectory(number);
        });
    }
}

// Answers one READDIR from the first batch in hand, or with eof if there is none, which
// serveDirectory allows only after the directory has ended. Of 300 entries with room for 120, 120
// are sent and 180 go back to the front of listing for the next READDIR, so the order holds.
void SFTPServerInboundHandler::answerReadDir(std::uint32_t requestId, SFTPDirectoryHandleIterator& iterator)
{
    runtime::Future<void> written = eventLoop_->makeSucceededVoidFuture();
    if (iterator.listing.empty()) {
        written = sendReply(M::Status(requestId, SFTPStatusCode::eof, "", languageTag));
    } else {
        auto batch = std::move(iterator.listing.front());
        iterator.listing.pop_front();
        // A batch too large for one packet goes out over several READDIRs.
        const auto fit = entriesThatFit(batch.path);
        if (fit < batch.path.size()) {
            SFTPFileListing rest;
            // An entry that fits no packet on its own is skipped, with a failure in its place.
            const auto from = fit == 0 ? 1 : fit;
            rest.path.assign(std::make_move_iterator(batch.path.begin() + static_cast<long>(from)),
                             std::make_move_iterator(batch.path.end()));
            // Drops the entries already moved into rest. With fit at 0 this empties the batch,
            // which is what selects the failure reply below.
            batch.path.resize(fit);
            if (!rest.path.empty())
                iterator.listing.push_front(std::move(rest));
        }
        if (batch.path.empty())
            written = sendReply(M::Status(requestId, SFTPStatusCode::failure, "", languageTag));
        else
            written = sendReply(M::Name{requestId, std::move(batch.path)});
    }
    auto self = shared_from_this();
    written.whenFailure([self, requestId](std::exception_ptr error) {
        if (self->logger_ && self->logger_->should_log(spdlog::level::err))
            self->logger_->error("{}", describeError(error));
        self->sendReply(M::Status(requestId, SFTPStatusCode::failure, "", languageTag));
    });
}

// Serves both STAT and LSTAT. It does not wait for the chain, so the size it reports may date from
// before WRITEs still queued.
void SFTPServerInboundHandler::stat(std::uint32_t requestId, const std::string& path, bool followLink)
{
    auto self = shared_from_this();
    auto delegate = delegate_;
    detachedTask(*eventLoop_, pool_, [delegate, path, followLink, context = sshContext()] {
        return followLink ? delegate->stat(path, context) : delegate->lstat(path, context);
    }).whenComplete([self, requestId](const runtime::Result<SFTPFileAttributes>& r) {
        if (r.ok())
            self->sendReply(M::Attributes{requestId, r.value()});
        else
            self->writeFailure(requestId, r.error());
    });
}

// Works on an open file but outside the chain, so it can overlap a READ or WRITE of the same file,
// and a file handle must allow for that. The lookup is made on arrival, so FSTAT still works while
// the file's CLOSE waits its turn.
void SFTPServerInboundHandler::fileStat(const M::FileStat& command)
{
    auto self = shared_from_this();
    withFileHandle<SFTPFileAttributes>(command.handle, [](SFTPFileHandle& file) {
        return file.fileStat();
    }).whenComplete([self, requestId = command.requestId](const runtime::Result<SFTPFileAttributes>& r) {
        if (r.ok())
            self->sendReply(M::Attributes{requestId, r.value()});
        else
            self->writeFailure(requestId, r.error());
    });
}

// Outside the chain, like fileStat. The file's method returns nothing, so monostate fills the
// result type, and ok is sent whenever it did not throw.
void SFTPServerInboundHandler::fileSetStat(const M::FileSetStat& command)
{
    auto self = shared_from_this();
    withFileHandle<std::monostate>(command.handle, [attributes = command.attributes](SFTPFileHandle& file) {
        file.fileSetStat(attributes);
        return std::monostate{};
    }).whenComplete([self, requestId = command.requestId](const runtime::Result<std::monostate>& r) {
        if (r.ok())
            self->sendReply(M::Status(requestId, SFTPStatusCode::ok, "", languageTag));
        else
            self->writeFailure(requestId, r.error());
    });
}

// Answers with the delegate's list in one NAME reply. There is no follow-up request as with
// READDIR, so a list too long for one packet cannot be spread out and is answered with failure.
void SFTPServerInboundHandler::readlink(const M::Readlink& command)
{
    auto self = shared_from_this();
    auto delegate = delegate_;
    detachedTask(
        *eventLoop_, pool_,
        [delegate, path = command.path, context = sshContext()] { return delegate->readlink(path, context); })
        .whenComplete(
            [self, requestId = command.requestId](const runtime::Result<std::vector<SFTPPathComponent>>& r) {
                if (!r.ok())
                    self->writeFailure(requestId, r.error());
                else if (entriesThatFit(r.value()) == r.value().size())
                    self->sendReply(M::Name{requestId, r.value()});
                else
                    self->sendReply(M::Status(requestId, SFTPStatusCode::failure, "", languageTag));
            });
}

// Works like readlink, with the same size test written the other way round.
void SFTPServerInboundHandler::realPath(const M::RealPath& command)
{
    auto self = shared_from_this();
    auto delegate = delegate_;
    detachedTask(
        *eventLoop_, pool_,
        [delegate, path = command.path, context = sshContext()] { return delegate->realPath(path, context); })
        .whenComplete(
            [self, requestId = command.requestId](const runtime::Result<std::vector<SFTPPathComponent>>& r) {
                if (!r.ok())
                    self->writeFailure(requestId, r.error());
                else if (entriesThatFit(r.value()) < r.value().size())
                    self->sendReply(M::Status(requestId, SFTPStatusCode::failure, "", languageTag));
                else
                    self->sendReply(M::Name{requestId, r.value()});
            });
}

} // namespace korvane
