#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeyExchange/ExpectedKeySizes.h"
#include "RendoSSH/KeyExchange/RendoSSHSessionKeys.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace rendossh {

struct RendoSSHEncryptablePayload;

// A packet protection scheme: cipher plus MAC, or an authenticated mode. One instance serves both
// directions of a connection (the parser uses the inbound half, the serializer the outbound half)
// until the next key exchange replaces it.
class RendoSSHTransportProtection {
public:
    virtual ~RendoSSHTransportProtection() = default;

    // Bytes the parser must hold before it can learn a packet's length.
    virtual std::size_t cipherBlockSize() const = 0;
    // Length of the MAC or tag after each packet.
    virtual std::size_t macBytes() const = 0;
    virtual void updateKeys(const RendoSSHSessionKeys& newKeys) = 0;
    // Makes the 4-byte packet length at the reader index readable in the clear, in place, without
    // moving the reader index.
    virtual void decryptFirstBlock(ByteBuffer& source) = 0;
    // `source` holds exactly one packet (length, rest, MAC or tag). Decrypts, verifies, strips the
    // padding and returns the payload; must read `source` to its end.
    virtual ByteBuffer decryptAndVerifyRemainingPacket(ByteBuffer& source, std::uint32_t sequenceNumber) = 0;
    // Appends one complete protected packet carrying the payload at the writer index.
    virtual void encryptPacket(const RendoSSHEncryptablePayload& packet, ByteBuffer& destination,
                               std::uint32_t sequenceNumber) = 0;

    // The type-level half of a scheme. Configurations and the algorithm registry hold these.
    struct Scheme {
        std::type_index type;
        std::string cipherName;
        std::vector<std::string> macNames;
        std::size_t cipherBlockSize;
        std::function<ExpectedKeySizes(const std::optional<std::string>& mac)> keySizes;
        std::function<std::shared_ptr<RendoSSHTransportProtection>(const RendoSSHSessionKeys& initialKeys,
                                                                   const std::optional<std::string>& mac)>
            make;

        // T provides: static std::string cipherName(); static std::vector<std::string> macNames();
        // static constexpr std::size_t blockSize; static ExpectedKeySizes keySizes(const
        // std::optional<std::string>&); and a constructor T(const RendoSSHSessionKeys&, const
        // std::optional<std::string>&) that throws RendoSSHError on bad keys.
        template <class T> static Scheme of()
        {
            return Scheme{
                std::type_index(typeid(T)),
                T::cipherName(),
                T::macNames(),
                T::blockSize,
                [](const std::optional<std::string>& mac) { return T::keySizes(mac); },
                [](const RendoSSHSessionKeys& keys,
                   const std::optional<std::string>& mac) -> std::shared_ptr<RendoSSHTransportProtection> {
                    return std::make_shared<T>(keys, mac);
                },
            };
        }

        // Identity is the scheme type itself.
        friend bool operator==(const Scheme& a, const Scheme& b) { return a.type == b.type; }
    };
};

} // namespace rendossh
