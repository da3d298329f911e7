#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rendossh {

// A signature type added at run time (for example RSA). Conforming types also provide
//   static constexpr std::string_view prefix;                          // the wire name
//   static std::shared_ptr<const T> read(ByteBuffer&);                 // fields after the name;
//                                                                      // nullptr when bytes run out,
//                                                                      // throws on bad bytes
// and are registered with RendoSSHAlgorithms::registerPublicKey<Key, Signature>().
class RendoSSHSignatureProtocol {
public:
    virtual ~RendoSSHSignatureProtocol() = default;
    virtual std::string signaturePrefix() const = 0;
    // Compared and hashed to tell signatures apart.
    virtual std::vector<std::uint8_t> rawRepresentation() const = 0;
    // Appends the fields after the name; returns the bytes written.
    virtual std::size_t write(ByteBuffer& buffer) const = 0;
};

} // namespace rendossh
