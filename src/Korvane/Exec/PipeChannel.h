#pragma once
// A channel over two pipe descriptors that it owns: it reads the input descriptor and writes the
// output descriptor. Reads deliver runtime::Bytes and are requested through the pipeline (read()),
// so a handler can hold them back; with autoRead (the default) the next read is requested after
// each read-complete. Writes take runtime::Bytes or a ByteBuffer. End of file on the input becomes
// ChannelEvent::inputClosed when remote half-closure is allowed, else the channel closes.

#include "Runtime/Channel.h"
#include "Runtime/WriteQueue.h"

#include <asio/posix/stream_descriptor.hpp>

#include <functional>

namespace korvane {

class PipeChannel final : public runtime::Channel {
public:
    using Initializer = std::function<void(runtime::Channel&)>;

    // Takes ownership of both descriptors (either may be -1 for none). The initializer sets up the
    // pipeline before the channel becomes active; a throw fails the future and closes both.
    static runtime::Future<std::shared_ptr<PipeChannel>> make(runtime::EventLoop& loop, int inputDescriptor,
                                                              int outputDescriptor,
                                                              bool allowRemoteHalfClosure,
                                                              Initializer initializer);

    bool isActive() const override { return active_; }
    bool isWritable() const override { return writable_; }
    void setOptionSync(runtime::ChannelOption option, std::any value) override;
    std::any getOptionSync(runtime::ChannelOption option) override;

    void write0(runtime::AnyMessage data, runtime::OptionalPromise promise) override;
    void flush0() override;
    void read0() override;
    void close0(runtime::CloseMode mode, runtime::OptionalPromise promise) override;

private:
    explicit PipeChannel(runtime::EventLoop& loop);
    void startWriting();
    void closeNow();
    void closeOutput();
    void updateWritability();

    asio::posix::stream_descriptor input_;
    asio::posix::stream_descriptor output_;
    runtime::WriteQueue writes_;
    bool writing_ = false;
    bool reading_ = false;
    bool active_ = false;
    bool closed_ = false;
    bool writable_ = true;
    bool autoRead_ = true;
    bool allowRemoteHalfClosure_ = false;
    bool inputClosed_ = false;
    bool outputClosed_ = false;
    bool closeOutputAfterWrites_ = false;
    runtime::Bytes readBuffer_;
};

} // namespace korvane
