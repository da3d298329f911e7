#pragma once
#include "Tavik/Core/Memory/TouchedRoom.h"

#include <QList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tavik {

// A touched room (see touchedRoom) made by a helper thread while its owner does other work: touching
// fresh memory costs about as much as filling it, and the two then take no longer than the longer
// one. Whichever of the helper and take() comes to it first makes it, so a helper the system runs
// late costs no wait. A room not taken by the time this goes is not made, or is freed by the helper
// that made it.
template <typename T> class RoomAhead {
public:
    // Starts `work` on another thread, or returns false when none is free.
    using StartHelper = std::function<bool(std::function<void()>)>;

    RoomAhead(qsizetype capacity, const StartHelper& start) : m_state(std::make_shared<State>(capacity))
    {
        if (capacity > 0 && start)
            start([state = m_state] { state->make(); });
    }
    ~RoomAhead() { m_state->abandon(); }
    RoomAhead(const RoomAhead&) = delete;
    RoomAhead& operator=(const RoomAhead&) = delete;

    // The room, empty with room for `capacity` records; an empty list without room when none was
    // asked for.
    QList<T> take() { return m_state->take(); }

private:
    struct State {
        explicit State(qsizetype capacity) : capacity(capacity) {}

        void make()
        {
            {
                const std::lock_guard lock(mutex);
                if (claimed)
                    return;
                claimed = true;
            }
            QList<T> made = touchedRoom<T>(capacity);
            const std::lock_guard lock(mutex);
            room = std::move(made);
            ready = true;
            madeIt.notify_all();
        }
        QList<T> take()
        {
            std::unique_lock lock(mutex);
            if (!claimed) {
                claimed = true;
                lock.unlock();
                return capacity > 0 ? touchedRoom<T>(capacity) : QList<T>();
            }
            madeIt.wait(lock, [this] { return ready; });
            return std::exchange(room, {});
        }
        void abandon()
        {
            const std::lock_guard lock(mutex);
            claimed = true;
        }

        const qsizetype capacity;
        std::mutex mutex;
        std::condition_variable madeIt;
        bool claimed = false;
        bool ready = false;
        QList<T> room;
    };

    std::shared_ptr<State> m_state;
};

} // namespace tavik
