/*
 * Maps SFTP type numbers to SFTPMessageType and types to their two names. All lookups scan one
 * constant table, so a type and its texts cannot drift apart between functions. A miss is reported
 * as an empty result, never as an exception.
 */
#include "Korvane/SFTP/SFTPMessageType.h"

namespace korvane {

namespace {

struct Entry {
    SFTPMessageType type;
    std::string_view description;
    std::string_view caseName;
};

// A type must be listed here to be received at all: without a row the parser rejects its number as
// unknownMessage, even if decodeBody has a case for it.
constexpr Entry entries[] = {
    {SFTPMessageType::initialize, "SSH_FXP_INIT", "initialize"},
    {SFTPMessageType::version, "SSH_FXP_VERSION", "version"},
    {SFTPMessageType::openFile, "SSH_FXP_OPEN", "openFile"},
    {SFTPMessageType::closeFile, "SSH_FXP_CLOSE", "closeFile"},
    {SFTPMessageType::read, "SSH_FXP_READ", "read"},
    {SFTPMessageType::write, "SSH_FXP_WRITE", "write"},
    {SFTPMessageType::lstat, "SSH_FXP_LSTAT", "lstat"},
    {SFTPMessageType::fstat, "SSH_FXP_FSTAT", "fstat"},
    {SFTPMessageType::setstat, "SSH_FXP_SETSTAT", "setstat"},
    {SFTPMessageType::fsetstat, "SSH_FXP_FSETSTAT", "fsetstat"},
    {SFTPMessageType::opendir, "SSH_FXP_OPENDIR", "opendir"},
    {SFTPMessageType::readdir, "SSH_FXP_READDIR", "readdir"},
    {SFTPMessageType::remove, "SSH_FXP_REMOVE", "remove"},
    {SFTPMessageType::mkdir, "SSH_FXP_MKDIR", "mkdir"},
    {SFTPMessageType::rmdir, "SSH_FXP_RMDIR", "rmdir"},
    {SFTPMessageType::realpath, "SSH_FXP_REALPATH", "realpath"},
    {SFTPMessageType::stat, "SSH_FXP_STAT", "stat"},
    {SFTPMessageType::rename, "SSH_FXP_RENAME", "rename"},
    {SFTPMessageType::readlink, "SSH_FXP_READLINK", "readlink"},
    {SFTPMessageType::symlink, "SSH_FXP_SYMLINK", "symlink"},
    {SFTPMessageType::status, "SSH_FXP_STATUS", "status"},
    {SFTPMessageType::handle, "SSH_FXP_HANDLE", "handle"},
    {SFTPMessageType::data, "SSH_FXP_DATA", "data"},
    {SFTPMessageType::name, "SSH_FXP_NAME", "name"},
    {SFTPMessageType::attributes, "SSH_FXP_ATTRS", "attributes"},
    {SFTPMessageType::extended, "SSH_FXP_EXTENDED", "extended"},
    {SFTPMessageType::extendedReply, "SSH_FXP_EXTENDED_REPLY", "extendedReply"},
};

// The pointer refers to the static table, so it stays valid, and is null for a type without a row.
const Entry* find(SFTPMessageType type)
{
    for (const auto& e : entries) {
        if (e.type == type) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

// Compares numbers instead of casting the byte to the enum, so a number from the wire becomes a
// type only if it is listed.
std::optional<SFTPMessageType> sftpMessageType(std::uint8_t number)
{
    for (const auto& e : entries) {
        if (static_cast<std::uint8_t>(e.type) == number) {
            return e.type;
        }
    }
    return std::nullopt;
}

// The view points at a string literal and needs no owner; an unlisted type gives an empty one.
std::string_view description(SFTPMessageType type)
{
    const Entry* e = find(type);
    return e ? e->description : std::string_view{};
}

std::string_view caseName(SFTPMessageType type)
{
    const Entry* e = find(type);
    return e ? e->caseName : std::string_view{};
}

} // namespace korvane
