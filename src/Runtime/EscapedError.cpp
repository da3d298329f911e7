/*
 * Reduces an exception of any type to one line of text on standard error.
 */
#include "Runtime/EscapedError.h"

#include <cstdio>
#include <string>

namespace runtime {

void reportEscapedError(std::string_view where, const std::exception_ptr& error) noexcept
{
    // Stays as it is for exceptions not derived from std::exception.
    std::string what = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    // One line, whatever the text holds.
    for (char& c : what)
        if (c == '\n' || c == '\r')
            c = ' ';
    // The view may lack a terminating null, so its length bounds the print.
    std::fprintf(stderr, "[runtime] error escaped %.*s: %s\n", static_cast<int>(where.size()), where.data(),
                 what.c_str());
}

} // namespace runtime
