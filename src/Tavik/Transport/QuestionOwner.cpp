/*
 * Collects take-back callbacks until withdraw() sets a flag that is never cleared, then runs them.
 * hold() tests that flag under the same lock, so a callback is either in the list withdraw() takes
 * or refused, never lost between.
 */
#include "Tavik/Transport/QuestionOwner.h"

#include <utility>

namespace tavik {

void QuestionOwner::withdraw()
{
    std::vector<std::function<void()>> open;
    {
        const std::lock_guard lock(m_lock);
        if (m_withdrawn)
            return;
        m_withdrawn = true;
        open = std::exchange(m_open, {});
    }
    // Outside the lock: what a take-back runs is none of the owner's business.
    for (const auto& takeBack : open)
        takeBack();
}

bool QuestionOwner::isWithdrawn() const
{
    const std::lock_guard lock(m_lock);
    return m_withdrawn;
}

bool QuestionOwner::hold(std::function<void()> takeBack)
{
    const std::lock_guard lock(m_lock);
    if (m_withdrawn || m_asking == Asking::nobody)
        return false;
    m_open.push_back(std::move(takeBack));
    return true;
}

void QuestionOwner::setNoticeSink(std::function<void(const QString&)> sink)
{
    const std::lock_guard lock(m_lock);
    m_noticeSink = std::move(sink);
}

void QuestionOwner::tell(const QString& text) const
{
    std::function<void(const QString&)> sink;
    {
        const std::lock_guard lock(m_lock);
        if (m_withdrawn)
            return;
        // Copied so that the sink runs without the lock and may call this object; text already
        // past the check can still arrive just after a withdrawal.
        sink = m_noticeSink;
    }
    if (sink)
        sink(text);
}

} // namespace tavik
