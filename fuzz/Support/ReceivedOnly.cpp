/*
 * Classifies a decoded message by the variant alternative it holds, going from the whole message
 * inward to the sign-in method and its key.
 */
#include "Support/ReceivedOnly.h"

#include <variant>

namespace tavik::fuzz {

bool isReceivedOnly(const rendossh::SSHMessage& message)
{
    if (message.as<rendossh::SSHMessage::UnrecognizedMessage>())
        return true;
    using Request = rendossh::SSHMessage::UserAuthRequestMessage;
    const auto* request = message.as<Request>();
    if (!request)
        return false;
    if (std::holds_alternative<Request::Unsupported>(request->method))
        return true;
    const auto* publicKey = std::get_if<Request::PublicKeyAuthType>(&request->method);
    // Any other sign-in method leaves publicKey null and yields false.
    return publicKey && std::holds_alternative<Request::PublicKeyAuthType::Unknown>(publicKey->value);
}

} // namespace tavik::fuzz
