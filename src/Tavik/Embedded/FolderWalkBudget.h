#pragma once

#include "Korvane/SFTP/SFTPMessage.h"

#include <QString>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

namespace tavik {

// What one folder download may gather before its first byte is written. The server decides the
// tree's shape (a listing may go on without end in depth and width, its names may be as long as a
// packet), so every reply of every listing and every path the walk keeps is charged here; once an
// honest tree could not have come this far the walk ends with a sentence instead of holding more.
class FolderWalkBudget {
public:
    // Entries of all listings of one walk together; one listing as long as the client takes still fits.
    static constexpr std::size_t maximumEntries = 300'000;
    // Bytes of the listings held at once (the one being read and those of the folders above it):
    // their names, long names and extended data, charged reply by reply as the replies arrive. The
    // records around them are bounded by the entries.
    static constexpr std::size_t maximumListingBytes = std::size_t(16) << 20;
    // Bytes the kept entries take until the copying starts: their remote and local paths, and
    // `entryBytes` each for the rest of the record.
    static constexpr std::size_t maximumKeptBytes = std::size_t(48) << 20;
    static constexpr std::size_t entryBytes = 160;
    // The longest local path the system opens (PATH_MAX less its terminating NUL).
    static constexpr std::size_t maximumLocalPath = PATH_MAX - 1;

    // `shownRoot`: the folder the user chose as its row shows it, named in the sentence.
    explicit FolderWalkBudget(QString shownRoot);

    // One NAME reply of a listing arrived. Throws TransportError once the walk has listed too many
    // entries, or the listings it holds pass their bytes.
    void chargeReply(const korvane::SFTPMessage::Name& reply);
    // The walk is done with a listing whose replies were all charged.
    void releaseListing(const std::vector<korvane::SFTPMessage::Name>& replies);
    // The walk keeps one more entry. Throws TransportError when its local path is longer than the
    // system takes, or when the kept entries pass their budget.
    void chargeEntry(const std::string& remote, const std::string& local);
    // The walk keeps `bytes` more beside its entries (a name it passed over, to show). Throws
    // TransportError when the kept bytes pass their budget.
    void chargeKept(std::size_t bytes);

private:
    [[noreturn]] void refuseTooLarge() const;

    QString m_shownRoot;
    std::size_t m_entries = 0;
    std::size_t m_listingBytes = 0;
    std::size_t m_keptBytes = 0;
};

} // namespace tavik
