#include "Tavik/Core/Threads/YieldingPool.h"

#include <cerrno>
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
        // On Linux each thread has its own nice value. It is only ever lowered: a program already run
        // below this level keeps its own, and a privileged one must not lift its work above the window.
        const auto thread = static_cast<id_t>(::gettid());
        errno = 0;
        const int current = ::getpriority(PRIO_PROCESS, thread);
        if (errno == 0 && current < niceness)
            ::setpriority(PRIO_PROCESS, thread, niceness);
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
