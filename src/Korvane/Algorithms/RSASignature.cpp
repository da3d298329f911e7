/*
 * Moves a signature's raw bytes in and out of a single SSH string. The algorithm name is not part
 * of that string, so read takes it from its caller and write leaves it out.
 */
#include "Korvane/Algorithms/RSASignature.h"

#include "Korvane/Algorithms/RSAError.h"

namespace korvane::Insecure::RSA {

std::shared_ptr<const Signature> Signature::read(rendossh::ByteBuffer& buffer, std::string_view algorithm)
{
    const auto bytes = buffer.readSSHString();
    if (!bytes) {
        throw RSAError("Invalid signature format");
    }
    return std::make_shared<const Signature>(bytes->readableBytesView(), algorithm);
}

std::size_t Signature::write(rendossh::ByteBuffer& buffer) const
{
    return buffer.writeSSHString(std::span<const std::uint8_t>(raw_));
}

} // namespace korvane::Insecure::RSA
