#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Runtime/Task.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include <memory>
#include <optional>
#include <string>

namespace korvane {
class SFTPFile;
} // namespace korvane

namespace tavik {

// One local file sent to the server: to a temporary name beside the target that takes the target's
// place only once whole, so a transfer cut short leaves the earlier file as it was; written in place
// (see InPlaceWrite) where the target is anything but a file of the account's own that it may write,
// or where the server's folder refuses the temporary name.
class FileUpload {
public:
    static runtime::Task<void> uploadFile(Run run, std::string local, std::string remote);
    // The copy of one file, of a folder upload or alone.
    static runtime::Task<void> copy(Run run, std::string local, std::string remote,
                                    transfer::LocalAttributes attributes);
    // Waits for the answers to the attribute changes sent after each upload.
    static runtime::Task<void> settleAttributes(Run run);
    // Removes the temporary files an earlier try of the transfer could not.
    static runtime::Task<void> removeEarlierTemporaries(Run run);

private:
    // Puts the whole temporary file in the target's place: in one step where the server offers it;
    // else by a plain RENAME, and where that is refused over an existing target, by removing the
    // target first (a failure after that throws WholeUnderTemporaryName).
    static runtime::Task<void> replaceTarget(Run run, std::string temporary, std::string target,
                                             bool targetExists);
    // Removes a temporary file while the session answers; whether it is gone.
    static runtime::Task<bool> removeWhileAnswered(Run run, std::string temporary);
    // The owner and group the server gives a file made where `made` was, read from `made`, a file it
    // just made; none when the server does not tell.
    static runtime::Task<std::optional<korvane::SFTPFileAttributes::UserGroupId>>
    newFileOwner(std::shared_ptr<korvane::SFTPFile> made);
};

} // namespace tavik
