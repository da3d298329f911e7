#include "Tavik/Core/YieldingPool.h"

#include <sys/resource.h>
#include <unistd.h>

namespace tavik {

namespace {

// Low enough that the window's thread, when it wakes, takes most of the program's turn; a thread
// cannot raise itself again, so only this pool's threads are lowered, never the shared pool's.
constexpr int niceness = 10;

std::function<void()> yielding(std::function<void()> work)
{
    return [work = std::move(work)] {
        // On Linux each thread has its own nice value; lowering it needs no privilege.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness);
        work();
    };
}

} // namespace

YieldingPool::YieldingPool() = default;

YieldingPool::~YieldingPool()
{
    m_pool.waitForDone();
}

void YieldingPool::start(std::function<void()> work)
{
    m_pool.start(yielding(std::move(work)));
}

bool YieldingPool::tryStart(std::function<void()> work)
{
    return m_pool.tryStart(yielding(std::move(work)));
}

} // namespace tavik
