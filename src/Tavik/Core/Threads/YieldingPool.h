#pragma once

#include <QThreadPool>

#include <functional>

namespace tavik {

// Threads that help long work the window waits for, such as the helpers that read a large import
// beside the one thread that leads it. They run below the window's thread in the scheduler's order.
// On a busy machine the scheduler weighs all of a program's threads together against the other
// programs, so work spread over every processor would leave the window's thread a small part of the
// program's turn, and the window would wait hundreds of milliseconds for it. Processors nobody else
// wants still run the work at full speed.
class YieldingPool {
public:
    YieldingPool();
    // Waits for the work begun.
    ~YieldingPool();
    YieldingPool(const YieldingPool&) = delete;
    YieldingPool& operator=(const YieldingPool&) = delete;

    void start(std::function<void()> work);
    // Starts `work` only if a thread is free for it now.
    bool tryStart(std::function<void()> work);

private:
    QThreadPool m_pool;
};

} // namespace tavik
