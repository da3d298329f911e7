/*
 * Lines transfers up as a chain of futures and counts the work a closing connection must wait for.
 * Each turn waits on the future its predecessor completes, and settled() completes when the last
 * commit goes or its time runs out.
 */
#include "Tavik/Embedded/TransferTurns.h"

#include <utility>

namespace tavik {

TransferTurns::TransferTurns(runtime::EventLoop& loop) : m_loop(loop), m_last(loop.makeSucceededVoidFuture())
{}

TransferTurns::Turn::Turn(runtime::Future<void> previous, runtime::Promise<void> done)
    : m_previous(std::move(previous)), m_done(std::move(done))
{}

TransferTurns::Turn::~Turn()
{
    release();
}

void TransferTurns::Turn::release() const
{
    // A moved-from turn has no promise, so its destruction does not start the next transfer early.
    if (m_done)
        m_done->succeed();
}

std::function<void()> TransferTurns::Turn::releaser() const
{
    if (!m_done)
        return [] {};
    // Captures a copy of the promise, not this, so it may outlive the turn.
    return [done = *m_done] { done.succeed(); };
}

TransferTurns::Turn TransferTurns::take()
{
    runtime::Promise<void> done(m_loop);
    // The first turn gets the already completed future, the second gets the first's, and so on.
    return Turn(std::exchange(m_last, done.future()), done);
}

TransferTurns::Commit::Commit(std::shared_ptr<TransferTurns> turns) : m_turns(std::move(turns))
{
    ++m_turns->m_commits;
}

TransferTurns::Commit::~Commit()
{
    if (!m_turns || --m_turns->m_commits > 0)
        return;
    // The list is emptied before anyone is woken, so a settled() call made from a callback cannot
    // alter the one being walked.
    for (const auto& waiting : std::exchange(m_turns->m_waiting, {}))
        waiting.succeed();
}

std::optional<TransferTurns::Commit> TransferTurns::commit()
{
    if (m_closed)
        return std::nullopt;
    return Commit(shared_from_this());
}

runtime::Future<void> TransferTurns::settled(std::chrono::milliseconds bound)
{
    if (m_commits == 0)
        return m_loop.makeSucceededVoidFuture();
    runtime::Promise<void> waiting(m_loop);
    m_waiting.push_back(waiting);
    m_loop.scheduleTask(bound, [waiting] { waiting.succeed(); });
    return waiting.future();
}

} // namespace tavik
