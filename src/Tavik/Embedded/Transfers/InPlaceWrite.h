#pragma once

#include "Runtime/Task.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include <cstdint>
#include <string>

namespace tavik {

class LocalReader;

// An upload written into its remote target as it is, where nothing may take the target's place (see
// FileUpload): the target is not cut on opening, the bytes past its end go first, and a transfer that
// ends before its end gives the target its length back where its earlier content is untouched, or
// names what it left there.
class InPlaceWrite {
public:
    // `existed`: the target was there before this upload.
    static runtime::Task<void> write(Run run, LocalReader& reader, std::string local, std::string remote,
                                     std::int64_t modificationTime, bool existed);
};

} // namespace tavik
