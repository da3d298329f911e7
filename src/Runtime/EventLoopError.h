#pragma once
// Why a thread that waited for a future's result did not get it.

#include <stdexcept>

namespace runtime {

class EventLoopError : public std::runtime_error {
public:
    enum class Kind {
        stopped,            // the future's loop stopped before the result came
        waitOnItsOwnThread, // a wait on the loop's own thread, which would never end
    };

    explicit EventLoopError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}
    Kind kind() const { return kind_; }

    static const char* describe(Kind k)
    {
        switch (k) {
        case Kind::stopped:
            return "the event loop stopped before the result came";
        case Kind::waitOnItsOwnThread:
            return "a wait on the event loop's own thread would never end";
        }
        return "event loop error";
    }

private:
    Kind kind_;
};

} // namespace runtime
