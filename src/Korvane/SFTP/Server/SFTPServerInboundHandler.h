#pragma once
// The server side of SFTP version 3 on one subsystem channel: each decoded request becomes one call
// of the delegate (on a thread of the server's delegate pool) and one reply. Handles are 4-byte
// big-endian numbers from one counter; READ, WRITE and CLOSE run strictly in arrival order,
// everything else at once. A request that fails is answered with a STATUS and the session goes on.
// The session starts with INIT: a request before it ends the channel; every INIT, whatever version it
// names, is answered VERSION 3 with the extensions served (posix-rename@openssh.com,
// statvfs@openssh.com), as OpenSSH's sftp-server answers. A path holding a NUL byte is refused
// (STATUS bad message) without asking the delegate. A handle is four bytes, matched whole.
// Open handles, READ lengths and reply sizes are bounded; files still open when the channel ends
// are closed once the writes before the end have been done. What the session holds for a client
// that does not take its replies is bounded too: past the channel output limit of queued requests
// and unsent replies, no more requests are read (the client's window closes) until half has gone.

#include "Korvane/SFTP/SFTPFileListing.h"
#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/Server/SFTPDelegate.h"
#include "Korvane/Server/DetachedTask.h"
#include "Korvane/Server/SSHServerSettings.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/ChannelHandlerContext.h"

#include <spdlog/logger.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace korvane {

// An open directory's READDIR state: the rest of the batch the delegate gave last, when it was too
// large for one reply, and the READDIRs waiting while the delegate reads the next one (a directory
// is read by one task at a time, and its READDIRs are answered in their order).
struct SFTPDirectoryHandleIterator {
    std::deque<SFTPFileListing> listing;
    std::deque<std::uint32_t> waiting;
    bool reading = false;
    // The delegate has given every entry: every later READDIR is answered eof.
    bool ended = false;
};

class SFTPServerInboundHandler final : public runtime::ChannelHandler,
                                       public std::enable_shared_from_this<SFTPServerInboundHandler> {
public:
    SFTPServerInboundHandler(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<SFTPDelegate> delegate,
                             runtime::EventLoop& eventLoop, std::optional<std::string> username,
                             std::shared_ptr<DelegatePool> pool, const SSHServerSettings& settings = {});

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;

    // The largest SFTP packet a reply may be (OpenSSH's sftp refuses larger ones), not counting its
    // length field.
    static constexpr std::size_t maximumReplyLength = 256 * 1024;

    // The handle string of a number, and the number of a handle string (none unless four bytes).
    static rendossh::ByteBuffer handleString(std::uint32_t number);
    static std::optional<std::uint32_t> handleNumber(const rendossh::ByteBuffer& handle);

private:
    using M = SFTPMessage;
    void dispatch(SFTPMessage message);
    void initialize(const M::Initialize& command);
    void openFile(const M::OpenFile& command);
    void closeFile(const M::CloseFile& command);
    void readFile(const M::ReadFile& command);
    void writeFile(const M::WriteFile& command);
    void createDir(const M::MkDir& command);
    void removeDir(const M::RmDir& command);
    void openDir(const M::OpenDir& command);
    void readDir(const M::ReadDir& command);
    // Answers the READDIRs waiting on a directory, from what is left of its last batch or from the
    // next batch, which the delegate reads in a task of its own.
    void serveDirectory(std::uint32_t number);
    void answerReadDir(std::uint32_t requestId, SFTPDirectoryHandleIterator& iterator);
    void stat(std::uint32_t requestId, const std::string& path, bool followLink);
    void extended(const M::Extended& command);
    void fileStat(const M::FileStat& command);
    void removeFile(const M::Remove& command);
    void fileSetStat(const M::FileSetStat& command);
    void setStat(const M::SetStat& command);
    void symlink(const M::Symlink& command);
    void readlink(const M::Readlink& command);
    void realPath(const M::RealPath& command);
    void rename(const M::Rename& command);

    // Runs `operation` on the file handle of `handle`; fails with fileHandleInvalid for an unknown one.
    template <class T>
    runtime::Future<T> withFileHandle(const rendossh::ByteBuffer& handle,
                                      std::function<T(SFTPFileHandle&)> operation);
    // A status-code reply for a delegate call that runs at once; a failure answers STATUS failure
    // (or the delegate's own status).
    void answerStatus(std::uint32_t requestId, std::function<SFTPStatusCode()> call);
    // `size`: about what the queued request holds.
    void appendToChain(std::function<runtime::Future<void>()> link, std::size_t size = 64);
    runtime::Future<void> sendReply(SFTPMessage reply);
    runtime::Future<void> failAndClose();
    runtime::Future<void> writeFailure(std::uint32_t requestId, std::exception_ptr error);
    std::uint32_t issueHandle();
    // False (after answering STATUS failure) when the session holds as many handles as it may.
    bool reserveHandle(std::uint32_t requestId);
    // The channel has gone: once the chain has run, every file still open is closed.
    void end();
    // The client broke the session's rules: logged, and the channel closed; nothing more is read.
    void endSession(const char* why);
    // Counts bytes held for the client; past the output limit reading stops, and below half of it
    // goes on again.
    void hold(std::size_t bytes);
    void letGo(std::size_t bytes);
    // How many of `entries`, from the front, fit in one NAME reply.
    static std::size_t entriesThatFit(const std::vector<SFTPPathComponent>& entries);
    SSHContext sshContext() const { return SSHContext{username_}; }

    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<SFTPDelegate> delegate_;
    runtime::EventLoop* eventLoop_;
    std::uint32_t currentHandleID_ = 0;
    std::map<std::uint32_t, std::shared_ptr<SFTPFileHandle>> files_;
    std::map<std::uint32_t, std::shared_ptr<SFTPDirectoryHandle>> directories_;
    std::map<std::uint32_t, SFTPDirectoryHandleIterator> directoryListing_;
    // Files whose CLOSE waits in the chain: a second CLOSE finds them gone.
    std::set<std::uint32_t> closing_;
    // OPEN and OPENDIR requests still with the delegate; they count against the handle bound.
    std::size_t opening_ = 0;
    bool ended_ = false;
    bool initialized_ = false;
    bool sessionOver_ = false;
    runtime::Future<void> previousTask_;
    std::optional<std::string> username_;
    std::shared_ptr<runtime::ChannelHandlerContext> context_;
    std::shared_ptr<DelegatePool> pool_;
    std::size_t maxOpenHandles_;
    std::uint32_t maxReadLength_;
    std::size_t outputLimit_;
    // Requests waiting in the chain and replies written but not yet sent, in bytes.
    std::size_t held_ = 0;
    bool readingStopped_ = false;
};

} // namespace korvane
