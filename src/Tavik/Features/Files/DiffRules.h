#pragma once

#include "Tavik/Features/Files/DiffStatus.h"
#include "Tavik/Features/Files/FileFacts.h"

#include <QList>

#include <optional>

namespace tavik::DiffRules {

// Compares one local entry with one remote entry; either may be absent.
DiffStatus compare(const std::optional<FileFacts>& local, const std::optional<FileFacts>& remote);

// What the rules read of one entry, borrowed from wherever it is kept.
struct FactsView {
    bool isDirectory = false;
    qint64 size = 0;
    const std::optional<QDateTime>* modified = nullptr;
};

// The same comparison over borrowed facts; null for an absent entry.
DiffStatus compare(const FactsView* local, const FactsView* remote);

// A folder pair's answer from its children's answers and whether both sides were listed.
DiffStatus rollUp(const QList<DiffStatus>& children, bool didLoad);

// The same answer gathered one child at a time, without a list.
class RollUp {
public:
    void add(DiffStatus child)
    {
        if (child == DiffStatus::unknown)
            m_sawUnknown = true;
        else if (child != DiffStatus::same)
            m_sawOther = true;
    }
    DiffStatus result(bool didLoad) const
    {
        if (!didLoad)
            return DiffStatus::unknown;
        if (m_sawOther)
            return DiffStatus::differs;
        return m_sawUnknown ? DiffStatus::unknown : DiffStatus::same;
    }

private:
    bool m_sawUnknown = false;
    bool m_sawOther = false;
};

} // namespace tavik::DiffRules
