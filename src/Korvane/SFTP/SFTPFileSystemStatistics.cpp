/*
 * Writes and reads the file system figures as eleven 64-bit numbers, 88 bytes in all. Both
 * directions walk the one list that fields() returns, so they cannot differ in order.
 */
#include "Korvane/SFTP/SFTPFileSystemStatistics.h"

#include <array>

namespace korvane {

namespace {
// The order here is the wire order; swapping two entries changes the format.
template <class Statistics> std::array<std::uint64_t Statistics::*, 11> fields()
{
    return {&Statistics::blockSize,  &Statistics::fragmentSize,     &Statistics::blocks,
            &Statistics::freeBlocks, &Statistics::availableBlocks,  &Statistics::files,
            &Statistics::freeFiles,  &Statistics::availableFiles,   &Statistics::fileSystemID,
            &Statistics::flag,       &Statistics::maximumNameLength};
}
} // namespace

void SFTPFileSystemStatistics::write(rendossh::ByteBuffer& out) const
{
    for (auto field : fields<SFTPFileSystemStatistics>())
        out.writeInteger(this->*field);
}

std::optional<SFTPFileSystemStatistics> SFTPFileSystemStatistics::read(rendossh::ByteBuffer& in)
{
    SFTPFileSystemStatistics statistics;
    for (auto field : fields<SFTPFileSystemStatistics>()) {
        auto value = in.readInteger<std::uint64_t>();
        // A short reply gives nothing, not a record padded with zeros.
        if (!value)
            return std::nullopt;
        statistics.*field = *value;
    }
    return statistics;
}

} // namespace korvane
