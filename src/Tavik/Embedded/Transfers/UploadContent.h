#pragma once

#include "Runtime/Task.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace korvane {
class SFTPFile;
} // namespace korvane

namespace tavik {

class LocalReader;

// The content of one local file sent into an open remote file with several WRITEs in flight, then
// its times (and permissions) and the close, shared by an upload under a temporary name and one
// written in place.
class UploadContent {
public:
    struct Target {
        std::shared_ptr<korvane::SFTPFile> file;
        // The remote path, for the earlier tries' record of targets written in place.
        std::string remote;
        // Written in place over `earlierSize` bytes; else a new file under a temporary name.
        bool inPlace = false;
        std::uint64_t earlierSize = 0;
        // The permission bits set with the times; none to leave them.
        std::optional<std::uint32_t> finalMode;
        std::int64_t modificationTime = 0;
    };
    // How far it got; `failure` is what ended it before the close was answered.
    struct Outcome {
        std::exception_ptr failure;
        // The end of the content sent.
        std::uint64_t end = 0;
        // A target written in place no longer holds its earlier content: a byte went over it.
        bool cut = false;
        // Every WRITE was confirmed.
        bool allConfirmed = false;
        // A target written in place holds the new content: every byte and its length were confirmed.
        bool newWhole = false;
        // The close was answered: what is there is the whole file.
        bool whole = false;
    };

    static runtime::Task<Outcome> send(Run run, LocalReader& reader, std::string local, Target target);
};

} // namespace tavik
