#pragma once
// The connection's channel under a multiplexer driven without a network: always active, its
// writability the test's to set, and whatever reaches it dropped. Header-only so that tests of
// the layers above can use it without linking this folder's support library.

#include "Runtime/Channel.h"
#include "Runtime/EventLoop.h"

#include <any>

namespace rendossh::test {

class FakeParentChannel final : public runtime::Channel {
public:
    explicit FakeParentChannel(runtime::EventLoop& loop) : Channel(loop) {}
    bool isActive() const override { return true; }
    bool isWritable() const override { return writable; }
    void setOptionSync(runtime::ChannelOption, std::any) override {}
    std::any getOptionSync(runtime::ChannelOption) override { return true; }
    void write0(runtime::AnyMessage, runtime::OptionalPromise) override {}
    void flush0() override {}
    void read0() override {}
    void close0(runtime::CloseMode, runtime::OptionalPromise) override {}
    bool writable = true;
};

} // namespace rendossh::test
