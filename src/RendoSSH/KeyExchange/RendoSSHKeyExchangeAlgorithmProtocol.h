#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeyExchange/ExpectedKeySizes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace rendossh {

class SSHConnectionRole;
class RendoSSHPrivateKey;
struct KeyExchangeResult;
struct RendoSSHKeyExchangeServerReply;

// One key-exchange algorithm; a configuration lists algorithm types and the key-exchange state
// machine makes one instance per exchange.
class RendoSSHKeyExchangeAlgorithmProtocol {
public:
    virtual ~RendoSSHKeyExchangeAlgorithmProtocol() = default;

    // Client side: our public value, sent in the exchange's init message.
    virtual ByteBuffer initiateKeyExchangeClientSide() = 0;
    // Server side: finishes the exchange from the client's public value; `initialExchangeBytes` is the
    // exchange-hash prefix and is appended to.
    virtual std::pair<KeyExchangeResult, RendoSSHKeyExchangeServerReply>
    completeKeyExchangeServerSide(const ByteBuffer& clientKeyExchangeMessage,
                                  const RendoSSHPrivateKey& serverHostKey, ByteBuffer& initialExchangeBytes,
                                  const ExpectedKeySizes& expectedKeySizes) = 0;
    // Client side: finishes the exchange from the server's reply.
    virtual KeyExchangeResult
    receiveServerKeyExchangePayload(const RendoSSHKeyExchangeServerReply& serverKeyExchangeMessage,
                                    ByteBuffer& initialExchangeBytes,
                                    const ExpectedKeySizes& expectedKeySizes) = 0;

    // The type-level half. Configurations and the algorithm registry hold these.
    struct Algorithm {
        std::type_index type;
        std::vector<std::string> keyExchangeAlgorithmNames;
        std::uint8_t keyExchangeInitMessageId;
        std::uint8_t keyExchangeReplyMessageId;
        std::function<std::unique_ptr<RendoSSHKeyExchangeAlgorithmProtocol>(
            const SSHConnectionRole& ourRole, const std::optional<ByteBuffer>& previousSessionIdentifier)>
            make;

        // T provides: static std::vector<std::string> keyExchangeAlgorithmNames(); static constexpr
        // std::uint8_t keyExchangeInitMessageId, keyExchangeReplyMessageId; and a constructor
        // T(const SSHConnectionRole&, const std::optional<ByteBuffer>&).
        template <class T> static Algorithm of()
        {
            return Algorithm{
                std::type_index(typeid(T)),
                T::keyExchangeAlgorithmNames(),
                T::keyExchangeInitMessageId,
                T::keyExchangeReplyMessageId,
                [](const SSHConnectionRole& role, const std::optional<ByteBuffer>& previous)
                    -> std::unique_ptr<RendoSSHKeyExchangeAlgorithmProtocol> {
                    return std::make_unique<T>(role, previous);
                },
            };
        }

        friend bool operator==(const Algorithm& a, const Algorithm& b) { return a.type == b.type; }
    };
};

} // namespace rendossh
