/*
 * Runs a channel over two asio stream descriptors, one for reading and one for writing. make()
 * does the setup on the event loop; the rest takes no lock and relies on running there too. Writes
 * wait in writes_ until flushed, then go out one at a time, each completion starting the next.
 * Reads are also single, and with autoRead_ each one asks for its successor through the pipeline.
 * Both completion handlers hold a shared pointer to the channel and check closed_ first, because
 * closeNow() may have run while they were pending.
 */
#include "Korvane/Exec/PipeChannel.h"

#include "Korvane/ChannelBytes.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"

#include <asio/write.hpp>

#include <unistd.h>

namespace korvane {

using runtime::ChannelError;

PipeChannel::PipeChannel(runtime::EventLoop& loop)
    : Channel(loop), input_(loop.context()), output_(loop.context())
{
    // Bounds a single read: one channelRead carries at most 65536 bytes.
    readBuffer_.resize(64 * 1024);
}

runtime::Future<std::shared_ptr<PipeChannel>> PipeChannel::make(runtime::EventLoop& loop, int inputDescriptor,
                                                                int outputDescriptor,
                                                                bool allowRemoteHalfClosure,
                                                                Initializer initializer)
{
    runtime::Promise<std::shared_ptr<PipeChannel>> promise(loop);
    loop.execute([&loop, promise, inputDescriptor, outputDescriptor, allowRemoteHalfClosure,
                  initializer = std::move(initializer)] {
        auto channel = std::shared_ptr<PipeChannel>(new PipeChannel(loop));
        try {
            if (inputDescriptor >= 0)
                channel->input_.assign(inputDescriptor);
            else
                channel->inputClosed_ = true;
            if (outputDescriptor >= 0)
                channel->output_.assign(outputDescriptor);
            else
                channel->outputClosed_ = true;
        } catch (...) {
            // A descriptor that was not assigned still belongs to nobody and is closed by hand;
            // closeNow() closes an assigned one. If the input's assign throws, both are closed
            // here; if only the output's throws, the input is open and left to closeNow().
            if (!channel->input_.is_open() && inputDescriptor >= 0)
                ::close(inputDescriptor);
            if (!channel->output_.is_open() && outputDescriptor >= 0)
                ::close(outputDescriptor);
            channel->closeNow();
            promise.fail(std::current_exception());
            return;
        }
        channel->allowRemoteHalfClosure_ = allowRemoteHalfClosure;
        try {
            if (initializer)
                initializer(*channel);
        } catch (...) {
            channel->closeNow();
            promise.fail(std::current_exception());
            return;
        }
        // Must be set before the first read is requested, because read0() ignores requests on an
        // inactive channel.
        channel->active_ = true;
        promise.succeed(channel);
        channel->pipeline_->fireChannelActive();
        if (channel->autoRead_)
            channel->pipeline_->read();
    });
    return promise.future();
}

void PipeChannel::setOptionSync(runtime::ChannelOption option, std::any value)
{
    if (option == runtime::ChannelOption::autoRead()) {
        autoRead_ = std::any_cast<bool>(value);
        // Automatic reads are otherwise requested only after a previous one completes, so turning
        // the option on has to start the chain. If a read is already outstanding, read0() drops
        // the extra request.
        if (autoRead_ && active_)
            pipeline_->read();
    } else if (option == runtime::ChannelOption::allowRemoteHalfClosure()) {
        allowRemoteHalfClosure_ = std::any_cast<bool>(value);
    } else {
        throw ChannelError(ChannelError::Kind::operationUnsupported);
    }
}

std::any PipeChannel::getOptionSync(runtime::ChannelOption option)
{
    if (option == runtime::ChannelOption::autoRead())
        return autoRead_;
    if (option == runtime::ChannelOption::allowRemoteHalfClosure())
        return allowRemoteHalfClosure_;
    throw ChannelError(ChannelError::Kind::operationUnsupported);
}

void PipeChannel::write0(runtime::AnyMessage data, runtime::OptionalPromise promise)
{
    // Once an output close has been asked for, new writes are refused even though earlier ones may
    // still be draining.
    if (closed_ || outputClosed_ || closeOutputAfterWrites_) {
        if (promise)
            promise->fail(ChannelError(closed_ ? ChannelError::Kind::ioOnClosedChannel
                                               : ChannelError::Kind::outputClosed));
        return;
    }
    runtime::Bytes bytes;
    if (auto* b = std::any_cast<runtime::Bytes>(&data)) {
        bytes = std::move(*b);
    } else if (auto buffer = channelBytes(data)) {
        bytes = buffer->readableBytesVector();
    } else {
        if (promise)
            promise->fail(ChannelError(ChannelError::Kind::unsupportedMessage));
        return;
    }
    // Only queued here; nothing reaches the descriptor before flush0().
    writes_.push(runtime::WriteQueue::Write{std::move(bytes), nullptr, std::move(promise), false});
    updateWritability();
}

void PipeChannel::updateWritability()
{
    if (writes_.updateWritability(writable_))
        pipeline_->fireChannelWritabilityChanged();
}

void PipeChannel::flush0()
{
    writes_.flush();
    startWriting();
}

void PipeChannel::startWriting()
{
    // One write is in flight at a time. With A and B flushed, A starts now, a further call returns
    // here, and A's completion starts B.
    if (writing_ || closed_ || outputClosed_)
        return;
    if (writes_.empty() || !writes_.front().flushed) {
        // The postponed output close happens only when the queue has drained, so closing never
        // cuts off queued bytes.
        if (writes_.empty() && closeOutputAfterWrites_)
            closeOutput();
        return;
    }
    writing_ = true;
    auto self = std::static_pointer_cast<PipeChannel>(shared_from_this());
    // The buffer points into the queue's front entry, which therefore stays queued until the
    // completion pops it.
    asio::async_write(output_, asio::buffer(writes_.front().data()),
                      [self](const std::error_code& ec, std::size_t) {
                          self->writing_ = false;
                          if (self->closed_)
                              return;
                          if (ec) {
                              // The command closed its input: what is left cannot be delivered.
                              auto error = std::make_exception_ptr(std::system_error(ec));
                              // The queue is emptied and the output closed before any promise
                              // fails, so a callback that writes again is refused by write0().
                              auto pending = self->writes_.takeAll();
                              self->closeOutput();
                              for (auto& w : pending)
                                  if (w.promise)
                                      w.promise->fail(error);
                              self->updateWritability();
                              return;
                          }
                          // The entry is removed and writability updated before the promise
                          // succeeds, so its callbacks see the queue without this write.
                          auto done = self->writes_.popFront();
                          self->updateWritability();
                          if (done)
                              done->succeed();
                          self->startWriting();
                      });
}

void PipeChannel::read0()
{
    // All reads share readBuffer_, so a second one must not start while the first is outstanding.
    if (!active_ || closed_ || inputClosed_ || reading_)
        return;
    reading_ = true;
    auto self = std::static_pointer_cast<PipeChannel>(shared_from_this());
    input_.async_read_some(asio::buffer(readBuffer_), [self](const std::error_code& ec, std::size_t n) {
        self->reading_ = false;
        if (self->closed_)
            return;
        if (ec) {
            // Closing input_ cancels a pending read and ends up here; close0() has already
            // reported the closed input, so nothing more is fired.
            if (ec == asio::error::operation_aborted)
                return;
            self->inputClosed_ = true;
            std::error_code ignored;
            self->input_.close(ignored);
            // End of file is a normal end; other errors are reported first and then close the
            // input in the same way.
            if (ec != asio::error::eof)
                self->pipeline_->fireErrorCaught(std::make_exception_ptr(std::system_error(ec)));
            if (self->allowRemoteHalfClosure_)
                self->pipeline_->fireUserInboundEventTriggered(runtime::ChannelEvent::inputClosed());
            else
                self->closeNow();
            return;
        }
        self->pipeline_->fireChannelRead(
            runtime::Bytes(self->readBuffer_.begin(), self->readBuffer_.begin() + static_cast<long>(n)));
        // A handler may have closed the channel during channelRead, in which case no read-complete
        // follows.
        if (self->closed_)
            return;
        self->pipeline_->fireChannelReadComplete();
        if (self->autoRead_ && !self->closed_)
            self->pipeline_->read();
    });
}

void PipeChannel::closeOutput()
{
    if (outputClosed_)
        return;
    outputClosed_ = true;
    std::error_code ignored;
    output_.close(ignored);
}

void PipeChannel::close0(runtime::CloseMode mode, runtime::OptionalPromise promise)
{
    if (closed_) {
        if (promise)
            promise->fail(ChannelError(ChannelError::Kind::alreadyClosed));
        return;
    }
    switch (mode) {
    case runtime::CloseMode::all:
        closeNow();
        if (promise)
            promise->succeed();
        return;
    case runtime::CloseMode::input: {
        // Set before the descriptor closes, so later read requests are ignored.
        inputClosed_ = true;
        std::error_code ignored;
        input_.close(ignored);
        if (promise)
            promise->succeed();
        pipeline_->fireUserInboundEventTriggered(runtime::ChannelEvent::inputClosed());
        return;
    }
    case runtime::CloseMode::output:
        // What was written before still goes out first.
        closeOutputAfterWrites_ = true;
        // Marks writes that were never flushed as well, since startWriting() stops at an unflushed
        // front entry and the output would then stay open.
        writes_.flush();
        startWriting();
        if (promise)
            promise->succeed();
        pipeline_->fireUserInboundEventTriggered(runtime::ChannelEvent::outputClosed());
        return;
    }
}

void PipeChannel::closeNow()
{
    if (closed_)
        return;
    // Set before promises fail and handlers run, so a close made from one of them returns early.
    closed_ = true;
    std::error_code ignored;
    input_.close(ignored);
    output_.close(ignored);
    writes_.failAll(ChannelError(ChannelError::Kind::ioOnClosedChannel));
    // A channel that failed during setup was never active, so its handlers get no channelInactive.
    const bool wasActive = active_;
    active_ = false;
    if (wasActive)
        pipeline_->fireChannelInactive();
    auto self = std::static_pointer_cast<PipeChannel>(shared_from_this());
    // Handlers are removed in a task on the loop, which keeps the channel alive through self;
    // closePromise_ succeeds only after they are gone.
    loop_->execute([self] {
        self->pipeline().removeAllHandlers();
        self->closePromise_.succeed();
    });
}

} // namespace korvane
