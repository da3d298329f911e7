#pragma once
#include "Tavik/Core/Memory/LargePages.h"

#include <QList>

#include <cstddef>

namespace tavik {

// An empty list with room for `capacity` records whose memory has been written to already, page by
// page. The system backs fresh memory only when it is first touched, one fault a page; a thread that
// later fills this list takes none of them. Made off the window's thread, it spares the window the
// faults of a large block, each of which stops the thread that takes it.
template <typename T> QList<T> touchedRoom(qsizetype capacity)
{
    QList<T> room;
    room.reserve(capacity);
    // The storage holds no record yet: a byte written in every page is all it takes. The block need
    // not begin on a page, so its last byte is written too: it may stand in a page of its own.
    constexpr std::size_t smallestPage = 4096;
    auto* const bytes = reinterpret_cast<volatile unsigned char*>(room.data());
    const std::size_t size = std::size_t(room.capacity()) * sizeof(T);
    adviseLargePages(room.data(), size);
    for (std::size_t at = 0; at < size; at += smallestPage)
        bytes[at] = 0;
    if (size > 0)
        bytes[size - 1] = 0;
    return room;
}

} // namespace tavik
