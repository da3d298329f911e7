#pragma once
#include "Tavik/Core/Memory/TouchedRoom.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace tavik {

// A touched room (see touchedRoom) made by a helper thread while its owner does other work: touching
// fresh memory costs about as much as filling it, and the two then take no longer than the longer
// one. The owner never waits for the helper: take() hands over the room the helper has finished, or
// makes its own. On a busy machine a helper run below the owner's priority can be held up for long in
// the middle of its work, and the owner then does it sooner itself. A room made too late is freed by
// the helper that made it.
template <typename T> class RoomAhead {
public:
    // Starts `work` on another thread, or returns false when none is free.
    using StartHelper = std::function<bool(std::function<void()>)>;
    // Makes a room for so many records.
    using Make = std::function<QList<T>(qsizetype)>;

    RoomAhead(qsizetype capacity, const StartHelper& start, Make make = &touchedRoom<T>)
        : m_state(std::make_shared<State>(capacity, std::move(make)))
    {
        if (capacity > 0 && start)
            start([state = m_state] { state->makeAhead(); });
    }
    ~RoomAhead() { m_state->abandon(); }
    RoomAhead(const RoomAhead&) = delete;
    RoomAhead& operator=(const RoomAhead&) = delete;

    // The room, empty with room for `capacity` records; an empty list without room when none was
    // asked for.
    QList<T> take() { return m_state->take(); }

private:
    // The helper hands its room over through one pointer, so that neither side ever waits for the
    // other: not even for a lock the other was stopped holding.
    struct State {
        State(qsizetype capacity, Make make) : capacity(capacity), make(std::move(make)) {}
        ~State() { std::unique_ptr<QList<T>> left(own(slot.load())); }

        void makeAhead()
        {
            if (slot.load() != nullptr)
                return;
            auto made = std::make_unique<QList<T>>(make(capacity));
            QList<T>* empty = nullptr;
            if (slot.compare_exchange_strong(empty, made.get()))
                static_cast<void>(made.release());
            // Otherwise too late: freed here, off the owner's thread.
        }
        QList<T> take()
        {
            if (std::unique_ptr<QList<T>> made{own(slot.exchange(takenMark()))})
                return std::move(*made);
            return capacity > 0 ? make(capacity) : QList<T>();
        }
        void abandon() { std::unique_ptr<QList<T>> left(own(slot.exchange(takenMark()))); }

        // The mark of a slot the owner has emptied for good; never a room.
        QList<T>* takenMark() { return &mark; }
        QList<T>* own(QList<T>* held) { return held == takenMark() ? nullptr : held; }

        const qsizetype capacity;
        const Make make;
        QList<T> mark;
        std::atomic<QList<T>*> slot{nullptr};
    };

    std::shared_ptr<State> m_state;
};

} // namespace tavik
