/*
 * Asks glibc to release free heap memory; without glibc it reports false.
 */
#include "Tavik/Features/Files/FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavik {

bool FreedMemory::handBack()
{
#if defined(__GLIBC__)
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}

} // namespace tavik
