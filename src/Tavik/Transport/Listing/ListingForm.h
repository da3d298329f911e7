#pragma once

namespace tavik {

// Which long-listing command produced a listing: `epoch` prints the modification time as one
// column of seconds since 1970 ("--time-style=+%s"); `plain` is the default three-column date
// of servers whose ls refuses that option.
enum class ListingForm { epoch, plain };

} // namespace tavik
