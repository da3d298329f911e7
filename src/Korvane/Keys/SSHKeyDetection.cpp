/*
 * Finds a key's type from its text. A public key is matched by its leading word against the known
 * type names. A private key passes through two stages: parseOpenSSHPrivateKey trims the text,
 * removes the armour lines and decodes the Base64, then parseOpenSSHPrivateKeyType walks the
 * length-prefixed header of those bytes up to the type name. A shared offset, moved on by
 * readUInt32, tracks that walk.
 */
#include "Korvane/Keys/SSHKeyDetection.h"

#include "Korvane/Keys/OpenSSHPrivateKey.h"
#include "Korvane/Keys/SSHKeyDetectionError.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/UTF8Repair.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

// Unicode white space and line breaks, in UTF-8: what a user's pasted key may be wrapped in.
std::size_t whitespaceAt(std::string_view s, std::size_t i, bool backwards)
{
    static constexpr std::string_view multiByte[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
        "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
        "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
        "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    // Backwards, `i` is one past the character looked at, so it must be above 0; forwards it must
    // be below the size. The loop conditions in trimmed ensure both.
    const char c = backwards ? s[i - 1] : s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    // Whole sequences are compared, so a byte that only resembles the end of one is not cut off
    // another character.
    for (auto w : multiByte) {
        if (backwards ? s.substr(0, i).ends_with(w) : s.substr(i).starts_with(w)) {
            return w.size();
        }
    }
    return 0;
}

std::string_view trimmed(std::string_view s)
{
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        const auto n = whitespaceAt(s, begin, false);
        if (n == 0) {
            break;
        }
        begin += n;
    }
    // Stops at `begin`, so a text of nothing but white space gives an empty view.
    while (end > begin) {
        const auto n = whitespaceAt(s, end, true);
        if (n == 0) {
            break;
        }
        end -= n;
    }
    return s.substr(begin, end - begin);
}

} // namespace

SSHKeyType SSHKeyDetection::detectPublicKeyType(std::string_view text)
{
    const auto key = trimmed(text);
    for (const auto& type : SSHKeyType::allCases) {
        const auto name = type.rawValue();
        // The size test comes first because it makes key[name.size()] a valid index. For
        // "ssh-ed25519 AAAA" the name is 11 long, key[11] is the space and "AAAA" remains. What
        // remains is only checked for being non-blank, not decoded.
        if (key.size() > name.size() && key.starts_with(name) && key[name.size()] == ' ' &&
            !trimmed(key.substr(name.size() + 1)).empty()) {
            return type;
        }
    }
    throw SSHKeyDetectionError::invalidKeyFormat(
        "The key string does not match any known SSH public key format.");
}

SSHKeyType SSHKeyDetection::detectPrivateKeyType(std::string_view text)
{
    return parseOpenSSHPrivateKeyType(parseOpenSSHPrivateKey(text));
}

std::vector<std::uint8_t> SSHKeyDetection::parseOpenSSHPrivateKey(std::string_view text)
{
    const auto key = trimmed(text);
    // Tested before newlines are dropped, so a begin line that is itself broken over two lines
    // fails here.
    if (!key.starts_with(OpenSSH::beginLine)) {
        throw SSHKeyDetectionError::invalidPrivateKeyFormat();
    }
    std::string stripped;
    std::copy_if(key.begin(), key.end(), std::back_inserter(stripped), [](char c) { return c != '\n'; });
    // Both lines must be there whole: overlapping ones do not make an armour.
    const std::size_t armour = OpenSSH::beginLine.size() + OpenSSH::endLine.size();
    if (stripped.size() < armour || !stripped.starts_with(OpenSSH::beginLine) ||
        !stripped.ends_with(OpenSSH::endLine)) {
        throw SSHKeyDetectionError::invalidPrivateKeyFormat();
    }
    // The size check above keeps this subtraction from wrapping. Armour lines with nothing between
    // them pass an empty view to the decoder.
    auto bytes = rendossh::base64Decode(
        std::string_view(stripped).substr(OpenSSH::beginLine.size(), stripped.size() - armour));
    if (!bytes) {
        throw SSHKeyDetectionError::invalidPrivateKeyFormat();
    }
    return std::move(*bytes);
}

std::optional<std::uint32_t> SSHKeyDetection::readUInt32(std::span<const std::uint8_t> data,
                                                         std::size_t& offset)
{
    // Written as a subtraction because offset + 4 could overflow; the first test keeps the
    // subtraction itself from wrapping. On failure the offset stays put.
    if (offset > data.size() || data.size() - offset < 4) {
        return std::nullopt;
    }
    // The bytes 00 00 00 0b give 11. Widening to an unsigned type first keeps the shift by 24 out
    // of a signed int's sign bit.
    const std::uint32_t value = std::uint32_t{data[offset]} << 24 | std::uint32_t{data[offset + 1]} << 16 |
                                std::uint32_t{data[offset + 2]} << 8 | data[offset + 3];
    offset += 4;
    return value;
}

SSHKeyType SSHKeyDetection::parseOpenSSHPrivateKeyType(std::span<const std::uint8_t> data)
{
    // The explicit length 15 counts the closing NUL, which is part of the magic; without it the
    // view would end after 14 characters.
    static constexpr std::string_view magic{"openssh-key-v1\0", 15};
    if (data.size() < magic.size() || std::memcmp(data.data(), magic.data(), magic.size()) != 0) {
        throw SSHKeyDetectionError::invalidPrivateKeyFormat();
    }
    std::size_t offset = magic.size();
    // Cipher name, KDF name and KDF options are skipped unread. Lengths are checked against what is
    // left, so a hostile length can neither wrap the offset nor point past the data.
    for (int i = 0; i < 3; ++i) {
        const auto length = readUInt32(data, offset);
        if (!length || *length > data.size() - offset) {
            throw SSHKeyDetectionError::invalidPrivateKeyFormat();
        }
        // With a 4-byte cipher name the offset goes from 15 to 19 past its length, then to 23 past
        // the name.
        offset += *length;
    }
    const auto keys = readUInt32(data, offset);
    const auto blobLength = readUInt32(data, offset);
    const auto nameLength = readUInt32(data, offset);
    // A missing key count also compares unequal to 1, so it is rejected along with every other
    // count. Failed reads leave the offset within the data, so the subtraction cannot wrap.
    if (keys != 1u || !blobLength || !nameLength || *nameLength > data.size() - offset) {
        throw SSHKeyDetectionError::invalidPrivateKeyFormat();
    }
    const auto nameBytes = data.subspan(offset, *nameLength);
    const std::string name = rendossh::repairedUTF8(nameBytes);
    // A name that the repair changed is a format error, so unsupportedKeyType carries only names
    // that stood in the data exactly so.
    if (name.size() != nameBytes.size() ||
        std::memcmp(name.data(), nameBytes.data(), nameBytes.size()) != 0) {
        throw SSHKeyDetectionError::invalidPrivateKeyFormat();
    }
    const auto type = SSHKeyType::fromRawValue(name);
    if (!type) {
        throw SSHKeyDetectionError::unsupportedKeyType(name);
    }
    return *type;
}

} // namespace korvane
