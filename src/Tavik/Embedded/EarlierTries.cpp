/*
 * Remembers targets by remote path; only before() creates a record, and sentInto() ignores a path
 * without one.
 */
#include "Tavik/Embedded/EarlierTries.h"

#include <utility>

namespace tavik {

EarlierTries::Before EarlierTries::before(const std::string& remote, Before now)
{
    // try_emplace keeps an existing record: after a first size of 10, a retry passing 4 still gets
    // 10.
    return m_targets.try_emplace(remote, Target{now, false}).first->second.before;
}

void EarlierTries::sentInto(const std::string& remote)
{
    if (const auto target = m_targets.find(remote); target != m_targets.end())
        target->second.sentInto = true;
}

bool EarlierTries::wasSentInto(const std::string& remote) const
{
    const auto target = m_targets.find(remote);
    return target != m_targets.end() && target->second.sentInto;
}

std::vector<std::string> EarlierTries::takeTemporaries()
{
    return std::exchange(m_temporaries, {});
}

} // namespace tavik
