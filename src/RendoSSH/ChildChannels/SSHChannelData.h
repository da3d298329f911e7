#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <string>

namespace rendossh {

// What a child channel reads and writes: ordinary channel data or standard-error data.
struct SSHChannelData {
    class DataType {
    public:
        static const DataType channel;
        static const DataType stdErr;
        // An extended data type code, 1...4294967295 (0 is a caller error). 1 is stdErr.
        explicit constexpr DataType(std::uint32_t extended) : baseType_(extended) {}

        std::uint32_t rawValue() const { return baseType_; }
        // "SSHChannelData.channel", "SSHChannelData.stdErr" or "SSHChannelData(extended: n)".
        std::string description() const;
        friend bool operator==(const DataType&, const DataType&) = default;

    private:
        struct Base {};
        constexpr DataType(Base, std::uint32_t code) : baseType_(code) {}
        std::uint32_t baseType_;
    };

    DataType type = DataType::channel;
    ByteBuffer data;
    friend bool operator==(const SSHChannelData&, const SSHChannelData&) = default;
};

inline constexpr SSHChannelData::DataType SSHChannelData::DataType::channel{Base{}, 0};
inline constexpr SSHChannelData::DataType SSHChannelData::DataType::stdErr{Base{}, 1};

} // namespace rendossh
