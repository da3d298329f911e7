/*
 * Turns a stored exception into text by rethrowing it, so the pointer must not be null.
 */
#include "Korvane/ErrorDescription.h"

namespace korvane {

std::string describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace korvane
