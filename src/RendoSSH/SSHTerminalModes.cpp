/*
 * Converts terminal modes to and from their wire form and gives opcodes a readable name. Writing
 * walks the map and closes the list with a zero byte; reading rebuilds a map from such a list
 * until something ends it. The name table serves descriptions only, so an opcode missing from it
 * is still written and read.
 */
#include "RendoSSH/SSHTerminalModes.h"

#include "RendoSSH/RendoSSHError.h"

#include <array>
#include <string_view>
#include <utility>

namespace rendossh {

namespace {
constexpr std::pair<std::uint8_t, std::string_view> opcodeNames[] = {
    {1, "VINTR"},          {2, "VQUIT"},     {3, "VERASE"},    {4, "VKILL"},   {5, "VEOF"},
    {6, "VEOL"},           {7, "VEOL2"},     {8, "VSTART"},    {9, "VSTOP"},   {10, "VSUSP"},
    {11, "VDSUSP"},        {12, "VREPRINT"}, {13, "VWERASE"},  {14, "VLNEXT"}, {15, "VFLUSH"},
    {16, "VSWTCH"},        {17, "VSTATUS"},  {18, "VDISCARD"}, {30, "IGNPAR"}, {31, "PARMRK"},
    {32, "INPCK"},         {33, "ISTRIP"},   {34, "INLCR"},    {35, "IGNCR"},  {36, "ICRNL"},
    {37, "IUCLC"},         {38, "IXON"},     {39, "IXANY"},    {40, "IXOFF"},  {41, "IMAXBEL"},
    {42, "IUTF8"},         {50, "ISIG"},     {51, "ICANON"},   {52, "XCASE"},  {53, "ECHO"},
    {54, "ECHOE"},         {55, "ECHOK"},    {56, "ECHONL"},   {57, "NOFLSH"}, {58, "TOSTOP"},
    {59, "IEXTEN"},        {60, "ECHOCTL"},  {61, "ECHOKE"},   {62, "PENDIN"}, {70, "OPOST"},
    {71, "OLCUC"},         {72, "ONLCR"},    {73, "OCRNL"},    {74, "ONOCR"},  {75, "ONLRET"},
    {90, "CS7"},           {91, "CS8"},      {92, "PARENB"},   {93, "PARODD"}, {128, "TTY_OP_ISPEED"},
    {129, "TTY_OP_OSPEED"}};
} // namespace

std::string SSHTerminalModes::Opcode::description() const
{
    for (const auto& [value, name] : opcodeNames)
        if (value == rawValue)
            return "SSHTerminalModes.Opcode." + std::string(name);
    return "SSHTerminalModes.Opcode(rawValue: " + std::to_string(rawValue) + ")";
}

std::size_t writeSSHTerminalModes(ByteBuffer& buffer, const SSHTerminalModes& modes)
{
    std::size_t n = 0;
    // The map sorts its keys, so entries go out in ascending opcode order whatever order they were
    // added in. Each takes 5 bytes: two modes give 2 * 5 + 1 = 11.
    for (const auto& [opcode, value] : modes.modeMapping) {
        n += buffer.writeInteger<std::uint8_t>(opcode.rawValue);
        n += buffer.writeInteger<std::uint32_t>(value.rawValue);
    }
    return n + buffer.writeInteger<std::uint8_t>(0);
}

SSHTerminalModes readSSHTerminalModes(ByteBuffer& buffer)
{
    SSHTerminalModes modes;
    while (auto opcode = buffer.readInteger<std::uint8_t>()) {
        // Tested before a value is read, since opcodes from 160 up have no defined value size and
        // the bytes after them could not be split into entries. 159 is still taken as a mode.
        if (*opcode == 0 || *opcode >= 160)
            break;
        auto value = buffer.readInteger<std::uint32_t>();
        if (!value)
            throw RendoSSHError::protocolViolation("ssh-connection", "invalid encoded terminal modes");
        // A repeated opcode keeps its last value.
        modes.modeMapping.insert_or_assign(SSHTerminalModes::Opcode(*opcode),
                                           SSHTerminalModes::OpcodeValue(*value));
    }
    return modes;
}

} // namespace rendossh
