#pragma once

#include <sys/types.h>

namespace tavik {

// The process's file-creation mask, learned without changing it: setting the mask to read it back
// would race every other thread that creates a file meanwhile. It comes from the kernel's status
// file; where that cannot be read, from the value the process started with.
class ProcessUmask {
public:
    ProcessUmask() = delete;

    static mode_t current();
};

} // namespace tavik
