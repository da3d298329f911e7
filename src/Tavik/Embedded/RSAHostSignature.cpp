/*
 * Converts a signature between one length-prefixed SSH string and an object; the algorithm name
 * comes from the caller and is not written back.
 */
#include "Tavik/Embedded/RSAHostSignature.h"

#include "Tavik/Embedded/RSAHostKeyBuffer.h"
#include "Tavik/Embedded/RSAHostKeyError.h"

namespace tavik {

std::shared_ptr<const RSAHostSignature> RSAHostSignature::read(rendossh::ByteBuffer& buffer,
                                                               std::string_view algorithm)
{
    auto bytes = readSSHStringBytes(buffer);
    if (!bytes) {
        throw RSAHostKeyError::malformed();
    }
    // The constructor copies the bytes, so the signature does not depend on the buffer.
    return std::make_shared<const RSAHostSignature>(*bytes, algorithm);
}

std::size_t RSAHostSignature::write(rendossh::ByteBuffer& buffer) const
{
    return writeSSHStringBytes(buffer, bytes_);
}

} // namespace tavik
