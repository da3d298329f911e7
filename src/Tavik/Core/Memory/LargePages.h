#pragma once
#include <cstddef>

namespace tavik {

// Asks the system to back the whole 2 MiB pages within [begin, begin + bytes) with large pages when
// they are first written: one fault for each instead of 512, which on a virtual machine cost an
// import of 10,000 sites most of its time. For blocks of many MiB written once and kept, such as an
// import's records; only a hint, and nothing happens where the system offers no such pages.
void adviseLargePages(void* begin, std::size_t bytes);

} // namespace tavik
