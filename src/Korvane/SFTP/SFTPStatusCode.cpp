/*
 * Names a status code by indexing a table with its number.
 */
#include "Korvane/SFTP/SFTPStatusCode.h"

namespace korvane {

std::string SFTPStatusCode::debugDescription() const
{
    // The order must follow the numbers 0 to 8, with isUnknown() as the bound check: 3 gives
    // SSH_FX_PERMISSION_DENIED, 9 skips the table and gives SSH_FX_9.
    static const char* const names[] = {"SSH_FX_OK",
                                        "SSH_FX_EOF",
                                        "SSH_FX_NO_SUCH_FILE",
                                        "SSH_FX_PERMISSION_DENIED",
                                        "SSH_FX_FAILURE",
                                        "SSH_FX_BAD_MESSAGE",
                                        "SSH_FX_NO_CONNECTION",
                                        "SSH_FX_CONNECTION_LOST",
                                        "SSH_FX_OP_UNSUPPORTED"};
    if (!isUnknown()) {
        return names[number_];
    }
    return "SSH_FX_" + std::to_string(number_);
}

} // namespace korvane
