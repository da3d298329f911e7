#pragma once

#include "Korvane/SFTP/SFTPMessage.h"
#include "Runtime/Task.h"
#include "Tavik/Embedded/ListedFolders.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavik {

class FolderWalkBudget;

// What a transfer asks of a remote folder's listing: its names within a budget, and the facts of
// its entries that their attributes do not carry (link counts, names that share a local form),
// listed once for the run (see ListedFolders).
class RemoteListings {
public:
    // The remote folder's listing, within `budget`.
    static runtime::Task<std::vector<korvane::SFTPMessage::Name>>
    listFolder(Run run, std::string remote, std::shared_ptr<FolderWalkBudget> budget);
    // How many names the remote file has, as its folder's listing states; none when it does not.
    static runtime::Task<std::optional<std::uint32_t>> linkCount(Run run, std::string remote);
    // Whether another name of the remote path's folder has its local name.
    static runtime::Task<bool> hasTwin(Run run, std::string remote);
    // What the remote folder's listing says, listed once for the run.
    static runtime::Task<std::shared_ptr<const ListedFolders::Facts>> factsOf(Run run, std::string folder);

private:
    static runtime::Task<std::shared_ptr<const ListedFolders::Facts>> listFacts(Run run, std::string folder);
};

} // namespace tavik
