#pragma once

namespace tavik {

// How a listing prints names: `escaped` is GNU ls's "--quoting-style=escape" in the C locale,
// where every byte that is not printable ASCII, a blank and a backslash come as backslash
// sequences, so each name is exact and one line long; `literal` is whatever an ls without that
// option prints (busybox shows every unprintable byte as "?").
enum class ListingNames { literal, escaped };

} // namespace tavik
