#pragma once

namespace tavik {

// The allocator keeps what a program frees for its next requests, and the pages of hundreds of
// thousands of small blocks stay with the process long after a big listing was let go of. This
// hands the whole pages among them back to the system.
class FreedMemory {
public:
    // Walks the whole heap, every thread's part of it: call it after something big was let go
    // of, never per row or per change. True when pages went back.
    static bool handBack();
};

} // namespace tavik
