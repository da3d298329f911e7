#pragma once

#include <climits>
#include <cstddef>
#include <string>

namespace tavik {

// What one folder download may gather before its first byte is written. The server decides the
// tree's shape (a listing may go on without end in depth and width), so every listing and every path
// the walk keeps is charged here; once an honest tree could not have come this far the walk ends with
// a sentence instead of holding more.
class FolderWalkBudget {
public:
    // Entries of all listings of one walk together; one listing as long as the client takes still fits.
    static constexpr std::size_t maximumEntries = 300'000;
    // Bytes the kept entries take until the copying starts: their remote and local paths, and
    // `entryBytes` each for the rest of the record.
    static constexpr std::size_t maximumKeptBytes = std::size_t(48) << 20;
    static constexpr std::size_t entryBytes = 160;
    // The longest local path the system opens (PATH_MAX less its terminating NUL).
    static constexpr std::size_t maximumLocalPath = PATH_MAX - 1;

    // `remoteRoot`: the folder the user chose, named in the sentence.
    explicit FolderWalkBudget(std::string remoteRoot);

    // A listing of `entries` names arrived. Throws TransportError once the walk has listed too much.
    void chargeListing(std::size_t entries);
    // The walk keeps one more entry. Throws TransportError when its local path is longer than the
    // system takes, or when the kept entries pass their budget.
    void chargeEntry(const std::string& remote, const std::string& local);

private:
    [[noreturn]] void refuseTooLarge() const;

    std::string m_remoteRoot;
    std::size_t m_entries = 0;
    std::size_t m_keptBytes = 0;
};

} // namespace tavik
