#pragma once

// Readable gtest output for the transport records.
#include "Tavik/Transport/CommandResult.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"

#include <ostream>

namespace tavik {

void PrintTo(const RemoteEntry& entry, std::ostream* os);
void PrintTo(const CommandResult& result, std::ostream* os);

} // namespace tavik
