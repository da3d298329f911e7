#pragma once

#include <QCoreApplication>
#include <QPromise>

#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_LEAK_CHECKED 1
#endif
#ifdef TAVIK_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace tavik {

// A started promise whose answer another thread hands to the main thread in a queued event.
// An answer that arrives while the application object goes, after the events still queued were
// let go of (see QueuedEvents.h), is deleted by that destructor under the queue's lock: an
// unfinished promise ended there cancels, its cancel queues a notice for the future's watchers
// under the same lock, and the process never ends. One that goes unfinished once the
// application is closing down is therefore kept to the process's end: nobody is left to be told.
template <class T> std::shared_ptr<QPromise<T>> startedMainThreadPromise()
{
    auto letGo = [](QPromise<T>* promise) {
        std::unique_ptr<QPromise<T>> owned(promise);
        if (!QCoreApplication::closingDown() || promise->future().isFinished())
            return;
#ifdef TAVIK_LEAK_CHECKED
        __lsan_ignore_object(promise);
#endif
        static_cast<void>(owned.release());
    };
    std::shared_ptr<QPromise<T>> promise(std::make_unique<QPromise<T>>().release(), letGo);
    promise->start();
    return promise;
}

} // namespace tavik
