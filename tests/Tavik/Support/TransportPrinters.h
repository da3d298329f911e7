#pragma once

// Readable gtest output for the transport records.
#include "Tavik/Transport/CommandResult.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"
#include "Tavik/Transport/Transfers/TransferScope.h"

#include <ostream>

namespace tavik {

void PrintTo(const RemoteEntry& entry, std::ostream* os);
void PrintTo(const CommandResult& result, std::ostream* os);
void PrintTo(const TransferScope& scope, std::ostream* os);

} // namespace tavik
