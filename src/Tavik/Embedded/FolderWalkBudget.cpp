#include "Tavik/Embedded/FolderWalkBudget.h"

#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Transport/TransportError.h"

namespace tavik {

FolderWalkBudget::FolderWalkBudget(std::string remoteRoot) : m_remoteRoot(std::move(remoteRoot)) {}

void FolderWalkBudget::chargeListing(std::size_t entries)
{
    m_entries += entries;
    if (m_entries > maximumEntries)
        refuseTooLarge();
}

void FolderWalkBudget::chargeEntry(const std::string& remote, const std::string& local)
{
    if (local.size() > maximumLocalPath)
        throw TransportError::commandFailed(pathSentence("로컬 경로가 너무 길어 내려받지 않습니다: ", local));
    m_keptBytes += remote.size() + local.size() + entryBytes;
    if (m_keptBytes > maximumKeptBytes)
        refuseTooLarge();
}

void FolderWalkBudget::refuseTooLarge() const
{
    throw TransportError::commandFailed(
        pathSentence("폴더에 든 항목이 너무 많아 내려받지 않습니다: ", m_remoteRoot));
}

} // namespace tavik
