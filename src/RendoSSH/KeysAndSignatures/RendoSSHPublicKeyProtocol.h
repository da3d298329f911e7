#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rendossh {

// A public-key type added at run time (for example RSA). Conforming types also provide
//   static constexpr std::string_view prefix;                          // the wire name
//   static std::shared_ptr<const T> read(ByteBuffer&);                 // fields after the name;
//                                                                      // nullptr when bytes run out,
//                                                                      // throws on bad bytes
class RendoSSHPublicKeyProtocol {
public:
    virtual ~RendoSSHPublicKeyProtocol() = default;
    virtual std::string publicKeyPrefix() const = 0;
    // Used only for equality and hashing.
    virtual std::vector<std::uint8_t> rawRepresentation() const = 0;
    // Must return false for a signature of another type.
    virtual bool isValidSignature(const RendoSSHSignatureProtocol& signature,
                                  std::span<const std::uint8_t> data) const = 0;
    // Appends the fields after the name; returns the bytes written.
    virtual std::size_t write(ByteBuffer& buffer) const = 0;
};

} // namespace rendossh
