/*
 * Caches folder listings under one mutex, numbering each so a caller can discard exactly the one
 * it got.
 */
#include "Tavik/Embedded/ListedFolders.h"

namespace tavik {

ListedFolders::Asked ListedFolders::of(const std::string& folder, const std::function<Listing()>& list)
{
    std::lock_guard lock(m_mutex);
    if (const auto known = m_folders.find(folder); known != m_folders.end())
        return known->second;
    // Listing under the lock makes simultaneous callers share one result; a throw stores nothing.
    return m_folders.emplace(folder, Asked{list(), ++m_serial}).first->second;
}

void ListedFolders::forget(const std::string& folder, std::uint64_t serial)
{
    std::lock_guard lock(m_mutex);
    // After a relisting as 4, forgetting 3 does nothing.
    if (const auto known = m_folders.find(folder); known != m_folders.end() && known->second.serial == serial)
        m_folders.erase(known);
}

void ListedFolders::clear()
{
    std::lock_guard lock(m_mutex);
    m_folders.clear();
}

} // namespace tavik
