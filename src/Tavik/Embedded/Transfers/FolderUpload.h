#pragma once

#include "Runtime/Task.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include <string>

namespace tavik {

// A local folder tree sent to the server: the whole tree is read first, every remote folder asked for
// at once, then several files go at a time (see FileUpload), awaited in order.
class FolderUpload {
public:
    static runtime::Task<void> uploadDirectory(Run run, std::string local, std::string remote);
};

} // namespace tavik
