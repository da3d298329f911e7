#pragma once

#include "Tavik/Features/Files/DiffStatus.h"
#include "Tavik/Features/Files/FileFacts.h"

#include <QList>

#include <optional>

namespace tavik::DiffRules {

// Compares one local entry with one remote entry; either may be absent.
DiffStatus compare(const std::optional<FileFacts>& local, const std::optional<FileFacts>& remote);

// A folder pair's answer from its children's answers and whether both sides were listed.
DiffStatus rollUp(const QList<DiffStatus>& children, bool didLoad);

} // namespace tavik::DiffRules
