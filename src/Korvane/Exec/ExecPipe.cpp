/*
 * Creates a pipe and closes each end at most once.
 */
#include "Korvane/Exec/ExecPipe.h"

#include <fcntl.h>

#include <cerrno>

namespace korvane {

ExecPipe::ExecPipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    read_ = fds[0];
    write_ = fds[1];
}

ExecPipe::~ExecPipe()
{
    closeReadEnd();
    closeWriteEnd();
}

void ExecPipe::closeReadEnd()
{
    if (read_ >= 0)
        ::close(read_);
    // With -1 stored, a repeated close, the destructor's included, cannot hit a descriptor number
    // that has since been reused.
    read_ = -1;
}

void ExecPipe::closeWriteEnd()
{
    if (write_ >= 0)
        ::close(write_);
    write_ = -1;
}

} // namespace korvane
