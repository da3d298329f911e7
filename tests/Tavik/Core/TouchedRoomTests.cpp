#include "Tavik/Core/Memory/TouchedRoom.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace tavik;

namespace {

// How many pages of the block holding `count` records from `first` the system has backed.
template <typename T> std::size_t residentPages(const T* first, qsizetype count, std::size_t& pages)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(first) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(first + count);
    pages = (end - begin + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0)
        return 0;
    std::size_t backed = 0;
    for (const unsigned char flags : resident)
        backed += flags & 1;
    return backed;
}

using Record = std::array<char, 728>;

} // namespace

// A block far past the size the allocator serves from its heap is fresh memory, backed page by page
// only once written: the room comes with every page of it backed, and holds nothing.
TEST(TouchedRoom, EveryPageOfTheRoomIsBackedAndItIsEmpty)
{
    constexpr qsizetype records = 96 * 1024 * 1024 / sizeof(Record);
    QList<Record> untouched;
    untouched.reserve(records);
    std::size_t pages = 0;
    // What the test stands on: reserving alone leaves the block unbacked.
    ASSERT_LT(residentPages(untouched.constData(), records, pages), pages / 2);

    const QList<Record> room = touchedRoom<Record>(records);
    EXPECT_TRUE(room.isEmpty());
    EXPECT_GE(room.capacity(), records);
    EXPECT_EQ(residentPages(room.constData(), room.capacity(), pages), pages);
}
