#pragma once

#include "Runtime/Future.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavik {

// What one listing of a remote folder says that transfers into it need, kept for the transfers of one
// run of a queue (until its caller has no more transfers for now): files sent one by one into one
// folder cost one listing between them, not one each. What others change in the folder during the run
// is not seen, as it would not be between a listing and the write it decides either. Safe from any
// thread.
class ListedFolders {
public:
    struct Facts {
        // The names not known to have one link, with the count the listing states (0: none stated).
        std::map<std::string, std::uint32_t> links;
        // The local forms that a name with bytes of no text of the site's encoding has, each with every
        // name of the folder that has it: only such a name can share its local form with another.
        std::map<std::string, std::vector<std::string>> strayForms;
    };
    using Listing = runtime::Future<std::shared_ptr<const Facts>>;
    struct Asked {
        Listing listing;
        std::uint64_t serial = 0;
    };

    // The folder's facts as this run's first ask listed them, or as `list` lists them now.
    Asked of(const std::string& folder, const std::function<Listing()>& list);
    // A listing that ended without the server's answer (its session went) is made again by the next ask.
    void forget(const std::string& folder, std::uint64_t serial);
    // The run is over: the next transfer lists again.
    void clear();

private:
    std::mutex m_mutex;
    std::uint64_t m_serial = 0;
    std::map<std::string, Asked> m_folders;
};

} // namespace tavik
