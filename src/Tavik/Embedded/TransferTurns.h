#pragma once

#include "Runtime/EventLoop.h"
#include "Runtime/Future.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavik {

// The order in which one transport's transfers reach the server, and the requests that make a
// transfer's outcome final. A transfer takes its turn when the one before it has sent its last
// request, so the next can be on its way while the last answers come back, yet reaches the server
// in the order it was asked for. A final request (an upload's rename over its target) is refused
// once the transport is closed, and one already sent is let finish before the connection goes, so
// what a close reports as not sent is what did not arrive. Touched on the transport's loop only.
class TransferTurns : public std::enable_shared_from_this<TransferTurns> {
public:
    explicit TransferTurns(runtime::EventLoop& loop);

    // The transport's final close: from any thread, once.
    void close() { m_closed = true; }
    bool isClosed() const { return m_closed; }

    // One transfer's place in line. Its turn begins when `previous` completes; the next transfer's
    // begins at release(), or when this goes.
    class Turn {
    public:
        Turn(runtime::Future<void> previous, runtime::Promise<void> done);
        Turn(Turn&& other) noexcept
            : m_previous(other.m_previous), m_done(std::exchange(other.m_done, std::nullopt))
        {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn();
        const runtime::Future<void>& previous() const { return m_previous; }
        // Nothing more of this transfer is sent before what the next one sends.
        void release() const;
        // release(), callable after this is gone.
        std::function<void()> releaser() const;

    private:
        runtime::Future<void> m_previous;
        std::optional<runtime::Promise<void>> m_done;
    };
    Turn take();

    // A final request on its way, or a transfer under way that cleans up after itself when stopped;
    // the connection waits for it while this lives.
    class Commit {
    public:
        explicit Commit(std::shared_ptr<TransferTurns> turns);
        Commit(Commit&& other) noexcept : m_turns(std::move(other.m_turns)) {}
        Commit& operator=(Commit&&) = delete;
        Commit(const Commit&) = delete;
        ~Commit();

    private:
        std::shared_ptr<TransferTurns> m_turns;
    };
    // None once the transport is closed: the transfer ends without its final request.
    std::optional<Commit> commit();
    // Held by a transfer from its turn to its end, closed or not: what a cut leaves on the server is
    // removed before the connection goes.
    Commit hold() { return Commit(shared_from_this()); }
    // Completes once no final request is waiting for its answer and no transfer is under way, or
    // after `bound` whatever: a server that never answers does not keep the connection open.
    runtime::Future<void> settled(std::chrono::milliseconds bound);

private:
    runtime::EventLoop& m_loop;
    std::atomic<bool> m_closed{false};
    runtime::Future<void> m_last;
    std::size_t m_commits = 0;
    std::vector<runtime::Promise<void>> m_waiting;
};

} // namespace tavik
