/*
 * Keeps three running sums for one folder download and throws once a sum passes its limit or a
 * local path is too long. Entries and kept bytes only grow; listing bytes shrink again when a
 * listing is released.
 */
#include "Tavik/Embedded/FolderWalkBudget.h"

#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

namespace tavik {

namespace {

std::size_t textBytes(const korvane::SFTPMessage::Name& reply)
{
    std::size_t bytes = 0;
    for (const auto& entry : reply.components)
        bytes += entry.textBytes();
    return bytes;
}

} // namespace

FolderWalkBudget::FolderWalkBudget(QString shownRoot) : m_shownRoot(std::move(shownRoot)) {}

void FolderWalkBudget::chargeReply(const korvane::SFTPMessage::Name& reply)
{
    // Added before the test: a total of 300,000 entries still fits, 300,001 throws.
    m_entries += reply.components.size();
    m_listingBytes += textBytes(reply);
    if (m_entries > maximumEntries || m_listingBytes > maximumListingBytes)
        refuseTooLarge();
}

void FolderWalkBudget::releaseListing(const std::vector<korvane::SFTPMessage::Name>& replies)
{
    // The sum is unsigned, so replies must be released once and only after being charged;
    // otherwise it wraps round to a huge value.
    for (const auto& reply : replies)
        m_listingBytes -= textBytes(reply);
}

void FolderWalkBudget::chargeEntry(const std::string& remote, const std::string& local)
{
    if (local.size() > maximumLocalPath)
        throw TransportError::commandFailed(pathSentence("로컬 경로가 너무 길어 내려받지 않습니다: ", local));
    // A 40-byte remote and a 60-byte local path cost 260 bytes.
    chargeKept(remote.size() + local.size() + entryBytes);
}

void FolderWalkBudget::chargeKept(std::size_t bytes)
{
    m_keptBytes += bytes;
    if (m_keptBytes > maximumKeptBytes)
        refuseTooLarge();
}

void FolderWalkBudget::refuseTooLarge() const
{
    throw TransportError::commandFailed(
        QCoreApplication::translate("Tavik", "폴더에 든 항목이 너무 많아 내려받지 않습니다: ") + m_shownRoot);
}

} // namespace tavik
