#pragma once
// A TCP channel. Reads deliver runtime::Bytes (one per socket read, then one read-complete);
// writes accept runtime::Bytes and go out on flush, in order. Options: autoRead (default true),
// allowRemoteHalfClosure (default false), maximumUnsentBytes (default 0: no bound). Writability
// follows a 64 KiB / 32 KiB water mark on bytes written but not yet sent.

#include "Runtime/Channel.h"
#include "Runtime/WriteQueue.h"

#include <asio/ip/tcp.hpp>

namespace runtime {

class SocketChannel final : public Channel {
public:
    static std::shared_ptr<SocketChannel> create(EventLoop& loop);
    // Wraps an already connected socket (an accepted connection); call activate() on the loop
    // after the pipeline is set up.
    static std::shared_ptr<SocketChannel> adopt(EventLoop& loop, asio::ip::tcp::socket socket);

    // Resolves and connects; fails with ChannelError::connectTimeout when the time runs out.
    Future<void> connect(const std::string& host, int port, std::chrono::nanoseconds timeout);
    void activate();

    bool isActive() const override { return active_; }
    bool isWritable() const override { return writable_; }
    void setOptionSync(ChannelOption option, std::any value) override;
    std::any getOptionSync(ChannelOption option) override;
    std::optional<asio::ip::tcp::endpoint> localAddress() const override;
    std::optional<asio::ip::tcp::endpoint> remoteAddress() const override;

    void write0(AnyMessage data, OptionalPromise promise) override;
    void flush0() override;
    void read0() override;
    void close0(CloseMode mode, OptionalPromise promise) override;

    // Bytes asked of the socket per read: a bulk stream arrives in few reads, each handled once
    // by the whole pipeline.
    static constexpr std::size_t readSize = 256 * 1024;

private:
    explicit SocketChannel(EventLoop& loop);
    void fireActive();
    void startWriting();
    void handleReadEnd();
    void closeNow(std::exception_ptr cause);
    // Runs one step of the socket's own I/O, closing the channel when an error escapes it.
    template <class Step> void contained(Step&& step);
    void updateWritability();
    // Auto-read waits while more than maximumUnsentBytes are unsent.
    bool holdsReads() const
    {
        return maximumUnsentBytes_ != 0 && writes_.bufferedBytes() > maximumUnsentBytes_;
    }

    asio::ip::tcp::socket socket_;
    WriteQueue writes_;
    bool writing_ = false;
    bool reading_ = false;
    bool readPending_ = false;
    bool active_ = false;
    bool closed_ = false;
    bool writable_ = true;
    bool autoRead_ = true;
    std::size_t maximumUnsentBytes_ = 0;
    bool allowRemoteHalfClosure_ = false;
    bool inputClosed_ = false;
    bool outputClosed_ = false;
    bool shutdownOutputAfterWrites_ = false;
    Bytes readBuffer_;
};

} // namespace runtime
