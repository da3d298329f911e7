#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// The type byte of an SFTP version 3 packet.
enum class SFTPMessageType : std::uint8_t {
    initialize = 1,
    version = 2,
    openFile = 3,
    closeFile = 4,
    read = 5,
    write = 6,
    lstat = 7,
    fstat = 8,
    setstat = 9,
    fsetstat = 10,
    opendir = 11,
    readdir = 12,
    remove = 13,
    mkdir = 14,
    rmdir = 15,
    realpath = 16,
    stat = 17,
    rename = 18,
    readlink = 19,
    symlink = 20,
    status = 101,
    handle = 102,
    data = 103,
    name = 104,
    attributes = 105,
    extended = 200,
    extendedReply = 201,
};

// Nothing for a number that is no message type.
std::optional<SFTPMessageType> sftpMessageType(std::uint8_t number);
// The draft's name, e.g. "SSH_FXP_ATTRS".
std::string_view description(SFTPMessageType type);
// The case name, e.g. "openFile".
std::string_view caseName(SFTPMessageType type);

} // namespace korvane
