#pragma once

#include <QCoreApplication>

namespace tavik {

// Events still queued when the event loop has ended are deleted by the application object's
// destructor while it holds the queue's lock. One that owns an unfinished promise cancels it as it
// goes, the cancel queues a notice for the future's watcher under that same lock, and the process
// never ends. Deleting them before, outside the lock, lets each cancel queue its notice; a few more
// passes delete the notices and whatever their deletion queued in turn.
inline void dropQueuedEventsBeforeExit()
{
    constexpr int passes = 8;
    for (int pass = 0; pass < passes; ++pass)
        QCoreApplication::removePostedEvents(nullptr);
}

} // namespace tavik
