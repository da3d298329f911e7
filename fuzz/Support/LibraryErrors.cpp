/*
 * A function-local static runs the registration on the first call, and later calls find it done.
 */
#include "Support/LibraryErrors.h"

#include "Korvane/SSHAlgorithms.h"

namespace tavik::fuzz {

void registerLibraryAlgorithms()
{
    static const bool registered = [] {
        korvane::SSHAlgorithms::registerTypes(*korvane::SSHAlgorithms::all().publicKeyAlgorihtms);
        return true;
    }();
    (void)registered;
}

} // namespace tavik::fuzz
