/*
 * Counts the holders of each temporary name and lets a watch collect the names held during its
 * lifetime. One mutex guards the counts, the list of watches and each watch's set, so a new hold
 * can write straight into the living watches. The end of a hold lowers only the count; watches
 * keep the name.
 */
#include "Tavik/Embedded/TemporaryNamesInUse.h"

#include <algorithm>

namespace tavik {

TemporaryNamesInUse::Hold::Hold(std::shared_ptr<TemporaryNamesInUse> names, QString name)
    : m_names(std::move(names)), m_name(std::move(name))
{
    const std::lock_guard lock(m_names->m_mutex);
    ++m_names->m_inUse[m_name];
    for (Watch* watch : m_names->m_watches)
        watch->m_seen.insert(m_name);
}

TemporaryNamesInUse::Hold& TemporaryNamesInUse::Hold::operator=(Hold&& other) noexcept
{
    // Takes over the old name, so it is given up when this local goes at return.
    Hold gone(std::move(*this));
    m_names = std::move(other.m_names);
    m_name = std::move(other.m_name);
    return *this;
}

TemporaryNamesInUse::Hold::~Hold()
{
    // A default-made or moved-from hold has no names and nothing to give up.
    if (!m_names)
        return;
    const std::lock_guard lock(m_names->m_mutex);
    const auto found = m_names->m_inUse.find(m_name);
    // With two holds on one name the count goes 2, 1, 0, and only the last removes it.
    if (found != m_names->m_inUse.end() && --found.value() == 0)
        m_names->m_inUse.erase(found);
}

TemporaryNamesInUse::Watch::Watch(std::shared_ptr<TemporaryNamesInUse> names) : m_names(std::move(names))
{
    const std::lock_guard lock(m_names->m_mutex);
    for (auto name = m_names->m_inUse.keyBegin(); name != m_names->m_inUse.keyEnd(); ++name)
        m_seen.insert(*name);
    // Registered under the same lock as the copy above, so no hold can slip in between and be
    // missed.
    m_names->m_watches.push_back(this);
}

TemporaryNamesInUse::Watch::~Watch()
{
    const std::lock_guard lock(m_names->m_mutex);
    std::erase(m_names->m_watches, this);
}

bool TemporaryNamesInUse::Watch::saw(const QString& name) const
{
    const std::lock_guard lock(m_names->m_mutex);
    return m_seen.contains(name);
}

} // namespace tavik
