/*
 * Names a data type in text: codes 0 and 1 by name, any other by its number.
 */
#include "RendoSSH/ChildChannels/SSHChannelData.h"

namespace rendossh {

std::string SSHChannelData::DataType::description() const
{
    if (baseType_ == 0)
        return "SSHChannelData.channel";
    if (baseType_ == 1)
        return "SSHChannelData.stdErr";
    return "SSHChannelData(extended: " + std::to_string(baseType_) + ")";
}

} // namespace rendossh
