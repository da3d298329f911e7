#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPMessage.h"
#include "Runtime/Task.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavik {

class FolderWalkBudget;

// A remote folder tree received: walked within a budget and a depth, its local folders made, then its
// files one after another (see FileDownload); names a server lists never lead outside the chosen folder.
class FolderDownload {
public:
    static runtime::Task<void> downloadDirectory(Run run, std::string remote, std::string local);

private:
    struct DownloadEntry {
        std::string remote;
        std::string local;
        korvane::SFTPFileAttributes attributes;
        // Another name of its remote folder has its local name.
        bool twinned = false;
    };
    // What one listing's names make of their local names.
    struct ListingTwins {
        // The names not received because another name of the listing has their local name.
        std::set<std::string> yielding;
        // The local names that more than one name of the listing has, of whatever kind.
        std::set<std::string> shared;
    };

    static runtime::Task<void> walkRemote(Run run, std::string remote, std::string local, std::size_t depth,
                                          std::shared_ptr<std::vector<DownloadEntry>> files,
                                          std::shared_ptr<std::vector<std::string>> folders,
                                          std::shared_ptr<FolderWalkBudget> budget);
    // Which names of one listing share a local name, and which of them yield. Throws when the server
    // listed the same name twice.
    static ListingTwins twinsOf(const TransferRun& run, const std::vector<korvane::SFTPMessage::Name>& names);
};

} // namespace tavik
