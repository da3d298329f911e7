#pragma once

#include "Korvane/SFTP/SFTPMessage.h"

#include <string>
#include <vector>

namespace korvane::test {

// One message of each of the 25 kinds, with its packet written out by hand from the draft's layout
// and its debug text.
struct SFTPSample {
    SFTPMessage message;
    std::string packetHex;
    std::string debugText;
};
std::vector<SFTPSample> sftpSamples();

} // namespace korvane::test
