#pragma once

#include <unistd.h>

#include <system_error>

namespace korvane {

// An operating-system pipe, both ends close-on-exec; each end is closed once, by closeReadEnd /
// closeWriteEnd or when the pipe goes away. A command gets its end by dup2 in the child.
class ExecPipe {
public:
    // Throws std::system_error when the process has no descriptors left.
    ExecPipe();
    ~ExecPipe();
    ExecPipe(const ExecPipe&) = delete;
    ExecPipe& operator=(const ExecPipe&) = delete;

    int readEnd() const { return read_; }
    int writeEnd() const { return write_; }
    void closeReadEnd();
    void closeWriteEnd();

private:
    int read_ = -1;
    int write_ = -1;
};

} // namespace korvane
