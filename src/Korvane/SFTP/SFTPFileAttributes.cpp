/*
 * Turns an SFTP attribute block into bytes and back, and derives its flags, debug text and hash.
 * The flags word is not stored: flags() computes it from the fields present, and the writer sends
 * it first because it alone tells a reader which fields follow. Writer and reader must go through
 * the fields in the same order, since nothing in between marks where one ends. The reader gives a
 * whole block or nothing, and limits the memory that extended pairs may take.
 */
#include "Korvane/SFTP/SFTPFileAttributes.h"

#include "Korvane/SSHBufferHelpers.h"

#include <functional>
#include <stdexcept>

namespace korvane {

// Written out, either constant is only a flags word of 0 with no field after it.
const SFTPFileAttributes SFTPFileAttributes::none{};
const SFTPFileAttributes SFTPFileAttributes::all{};

// Presence counts, not the value: a size of 0 still sets its bit. Size and permissions together
// give 0x1 | 0x4 = 0x5. An empty pair list leaves the extended bit clear, so the writer then sends
// no pair count either.
SFTPFileAttributes::Flags SFTPFileAttributes::flags() const
{
    Flags f;
    if (size) {
        f.insert(Flags::size);
    }
    if (uidgid) {
        f.insert(Flags::uidgid);
    }
    if (permissions) {
        f.insert(Flags::permissions);
    }
    if (accessModificationTime) {
        f.insert(Flags::acmodtime);
    }
    if (!extendedData.empty()) {
        f.insert(Flags::extended);
    }
    return f;
}

std::vector<std::pair<std::string, std::string>> SFTPFileAttributes::extended() const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& e : extendedData) {
        pairs.emplace_back(e.key, e.value);
    }
    return pairs;
}

// Replaces the whole list, keeping the given order and repeated keys. An empty argument also
// clears the extended bit that flags() reports.
void SFTPFileAttributes::setExtended(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    extendedData.clear();
    for (const auto& [key, value] : pairs) {
        extendedData.push_back({key, value});
    }
}

std::string SFTPFileAttributes::debugDescription() const
{
    // Generic because it serves both the 32-bit permissions and the 64-bit size. Numbers come out
    // in decimal, so permissions of octal 644 show as 420.
    auto number = [](const auto& value) { return value ? std::to_string(*value) : std::string("nil"); };
    // Appended piece by piece: a literal put before a short string makes GCC 12 warn of an
    // overflow that cannot happen (-Wstringop-overflow).
    std::string owner = "nil";
    if (uidgid) {
        owner = "(";
        owner += std::to_string(uidgid->userId);
        owner += ", ";
        owner += std::to_string(uidgid->groupId);
        owner += ')';
    }
    return "{perm: " + number(permissions) + ", size: " + number(size) + ", uidgid: " + owner + "}";
}

// Mixes only fields that operator== compares, so equal blocks hash alike. Starting from the flags
// gives an absent size and a size of 0 different seeds, although both mix in a 0.
std::size_t SFTPFileAttributes::hashValue() const
{
    std::size_t h = flags().rawValue;
    // Each step depends on the hash so far, so the order of the values matters, as it does for the
    // pairs in operator==.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(size.value_or(0));
    if (uidgid) {
        mix(uidgid->userId);
        mix(uidgid->groupId);
    }
    mix(permissions.value_or(0));
    if (accessModificationTime) {
        // These are clock ticks, not whole seconds, so times that differ by less than a second
        // count as different here and in operator==. Ticks before the epoch are negative and wrap
        // in the cast, which is well defined.
        mix(static_cast<std::size_t>(accessModificationTime->accessTime.time_since_epoch().count()));
        mix(static_cast<std::size_t>(accessModificationTime->modificationTime.time_since_epoch().count()));
    }
    for (const auto& e : extendedData) {
        mix(std::hash<std::string>{}(e.key));
        mix(std::hash<std::string>{}(e.value));
    }
    return h;
}

void writeSFTPDate(rendossh::ByteBuffer& buffer, SFTPFileAttributes::Date date)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
    std::uint32_t value = 0;
    // Without this test a date one second before the epoch would be cast from -1 to 0xFFFFFFFF,
    // the far end of the range.
    if (seconds > 0) {
        // The comparison is made in the wide type before narrowing; 4294967296 seconds would
        // otherwise be cut to 0.
        value =
            seconds > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(seconds);
    }
    buffer.writeInteger(value);
}

// The tests below must match those in flags(). A bit without its field, or a field without its
// bit, would make the reader take the bytes that follow for something else.
void writeSFTPFileAttributes(rendossh::ByteBuffer& buffer, const SFTPFileAttributes& attributes)
{
    buffer.writeInteger(attributes.flags().rawValue);
    if (attributes.size) {
        buffer.writeInteger<std::uint64_t>(*attributes.size);
    }
    if (attributes.uidgid) {
        buffer.writeInteger(attributes.uidgid->userId);
        buffer.writeInteger(attributes.uidgid->groupId);
    }
    if (attributes.permissions) {
        buffer.writeInteger(*attributes.permissions);
    }
    if (attributes.accessModificationTime) {
        writeSFTPDate(buffer, attributes.accessModificationTime->accessTime);
        writeSFTPDate(buffer, attributes.accessModificationTime->modificationTime);
    }
    if (!attributes.extendedData.empty()) {
        // By now the flags and the earlier fields are already in the buffer, and they stay there
        // when this throws.
        if (attributes.extendedData.size() > UINT32_MAX) {
            throw std::length_error("more extended attribute pairs than a u32 can count");
        }
        buffer.writeInteger(static_cast<std::uint32_t>(attributes.extendedData.size()));
        for (const auto& e : attributes.extendedData) {
            writeSSHString(buffer, e.key);
            writeSSHString(buffer, e.value);
        }
    }
}

// Reads the fields in the order writeSFTPFileAttributes puts them. Each field is checked on its
// own, so a block that ends early yields nothing rather than a half-filled result.
std::optional<SFTPFileAttributes> readSFTPFileAttributes(rendossh::ByteBuffer& buffer)
{
    using Flags = SFTPFileAttributes::Flags;
    const auto rawFlags = buffer.readInteger<std::uint32_t>();
    if (!rawFlags) {
        return std::nullopt;
    }
    // Bits other than the five tested below are ignored, and no bytes are consumed for them.
    const Flags flags{*rawFlags};
    SFTPFileAttributes attributes;
    if (flags.contains(Flags::size)) {
        const auto size = buffer.readInteger<std::uint64_t>();
        if (!size) {
            return std::nullopt;
        }
        attributes.size = size;
    }
    if (flags.contains(Flags::uidgid)) {
        const auto uid = buffer.readInteger<std::uint32_t>();
        if (!uid) {
            return std::nullopt;
        }
        const auto gid = buffer.readInteger<std::uint32_t>();
        if (!gid) {
            return std::nullopt;
        }
        attributes.uidgid = SFTPFileAttributes::UserGroupId{*uid, *gid};
    }
    if (flags.contains(Flags::permissions)) {
        const auto permissions = buffer.readInteger<std::uint32_t>();
        if (!permissions) {
            return std::nullopt;
        }
        attributes.permissions = permissions;
    }
    if (flags.contains(Flags::acmodtime)) {
        const auto atime = buffer.readInteger<std::uint32_t>();
        if (!atime) {
            return std::nullopt;
        }
        const auto mtime = buffer.readInteger<std::uint32_t>();
        if (!mtime) {
            return std::nullopt;
        }
        attributes.accessModificationTime = SFTPFileAttributes::AccessModificationTime{
            SFTPFileAttributes::Date(std::chrono::seconds(*atime)),
            SFTPFileAttributes::Date(std::chrono::seconds(*mtime))};
    }
    if (flags.contains(Flags::extended)) {
        // A count of 0 is accepted. The result then holds no pairs, and its flags() no longer
        // reports the extended bit that was read.
        const auto count = buffer.readInteger<std::uint32_t>();
        if (!count) {
            return std::nullopt;
        }
        // Pairs are taken one at a time as they are there; the count reserves nothing.
        std::size_t held = 0;
        // A count far beyond the data costs little, because the loop ends at the first string that
        // is not there.
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto key = readSSHString(buffer);
            if (!key) {
                return std::nullopt;
            }
            auto value = readSSHString(buffer);
            if (!value) {
                return std::nullopt;
            }
            // Counts the record as well as its characters, so empty strings use up the limit too.
            // With a 64-byte record, 16384 empty pairs reach 1048576 exactly and pass, and the
            // next one is refused. The sizes are taken before the strings are moved away.
            held += sizeof(SFTPFileAttributes::ExtendedMetadata) + key->size() + value->size();
            if (held > SFTPFileAttributes::maximumExtendedBytes) {
                return std::nullopt;
            }
            attributes.extendedData.push_back({std::move(*key), std::move(*value)});
        }
    }
    return attributes;
}

} // namespace korvane
