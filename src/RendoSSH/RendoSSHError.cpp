/*
 * Builds the engine's error values and their text. Each factory turns its arguments into a
 * diagnostics string and passes it with a kind to the one constructor, which composes the full
 * description once. Two factories, for a refused channel and for a failed negotiation, also attach
 * the structured data after construction, so that callers need not parse the text. The kind's name
 * comes from a table indexed by the kind's number.
 */
#include "RendoSSH/RendoSSHError.h"

#include <array>

namespace rendossh {

namespace {

// The position is the kind's number, so the order must match the constants at the end of
// RendoSSHError.h: "protocolViolation" is entry 13 here and is defined with 13 there. A new kind
// needs an entry here, a larger array size and a constant with the next number.
constexpr std::array<std::string_view, 32> kindNames = {
    "invalidSSHMessage",
    "weakSharedSecret",
    "invalidNonceLength",
    "invalidEncryptedPacketLength",
    "invalidDecryptedPlaintextLength",
    "invalidKeySize",
    "insufficientPadding",
    "excessPadding",
    "unknownPublicKey",
    "unknownSignature",
    "invalidDomainParametersForKey",
    "invalidExchangeHashSignature",
    "invalidPacketFormat",
    "protocolViolation",
    "keyExchangeNegotiationFailure",
    "unsupportedVersion",
    "channelSetupRejected",
    "flowControlViolation",
    "creatingChannelAfterClosure",
    "tcpShutdown",
    "invalidUserAuthSignature",
    "unknownPacketType",
    "unsupportedGlobalRequest",
    "unexpectedGlobalRequestResponse",
    "globalRequestRefused",
    "missingGlobalRequestResponse",
    "remotePeerDoesNotSupportMessage",
    "invalidHostKeyForKeyExchange",
    "invalidOpenSSHPublicKey",
    "invalidCertificate",
    "excessiveVersionLength",
    "invalidMacSelected",
};

// Takes views, so literals, caller text and temporary strings mix freely. Temporaries in the
// argument list live until the full call expression ends, which is long enough because the result
// is an owned copy.
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (auto p : parts)
        out.append(p);
    return out;
}

} // namespace

std::string_view RendoSSHError::ErrorType::description() const
{
    // There is no range check: the index stays within 0 to 31 because the constructor taking a
    // number is private and the constants use just those values.
    return kindNames[number_];
}

RendoSSHError::RendoSSHError(ErrorType type, std::optional<std::string> diagnostics)
    : type_(type), diagnostics_(std::move(diagnostics))
{
    description_ = "RendoSSHError.";
    description_.append(type_.description());
    // Tests whether diagnostics are present, not whether they hold text: an empty string still
    // adds the ": ".
    if (diagnostics_) {
        description_.append(": ");
        description_.append(*diagnostics_);
    }
}

RendoSSHError RendoSSHError::protocolViolation(std::string_view protocolName, std::string_view violation)
{
    return RendoSSHError(ErrorType::protocolViolation,
                         joined({"Protocol ", protocolName, " violated due to ", violation}));
}

// Both numbers are only reported, not checked or added: 100 and 4294967295 give "Window size 100,
// bad increment 4294967295".
RendoSSHError RendoSSHError::flowControlViolation(std::uint32_t currentWindow, std::uint32_t increment)
{
    return RendoSSHError(ErrorType::flowControlViolation, "Window size " + std::to_string(currentWindow) +
                                                              ", bad increment " + std::to_string(increment));
}

// The reason goes into the text and, separately, into the structured record. Code 1 with "no"
// gives the diagnostics "Reason: 1 no", while channelOpenFailure() keeps 1 and "no" apart.
RendoSSHError RendoSSHError::channelSetupRejected(std::uint32_t reasonCode, std::string_view reason)
{
    RendoSSHError error(ErrorType::channelSetupRejected,
                        joined({"Reason: ", std::to_string(reasonCode), " ", reason}));
    error.channelOpenFailure_ = ChannelOpenFailure{reasonCode, std::string(reason)};
    return error;
}

// Takes the failure by value so that its lists can be moved into the error once the text has been
// made from them.
RendoSSHError RendoSSHError::keyExchangeNegotiationFailure(NegotiationFailure failure)
{
    using A = NegotiationFailure::Algorithm;
    // MAC is the fallback of this chain, so a value added to the enum would be reported as "MAC"
    // until it gets its own branch.
    const char* what = failure.algorithm == A::keyExchange ? "key exchange method"
                       : failure.algorithm == A::hostKey   ? "host key type"
                       : failure.algorithm == A::cipher    ? "cipher"
                                                           : "MAC";
    // Joins names with commas and no spaces, as SSH name-lists are written: "aes128-ctr" and
    // "aes256-ctr" become "aes128-ctr,aes256-ctr". An empty list gives empty text.
    auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names)
            out += (out.empty() ? "" : ",") + n;
        return out;
    };
    RendoSSHError error(ErrorType::keyExchangeNegotiationFailure,
                        joined({"no matching ", what, " found. Their offer: ", list(failure.theirs),
                                ". Ours: ", list(failure.ours)}));
    // Must stay after the message is built, since the move empties the lists that the text is read
    // from.
    error.negotiationFailure_ = std::move(failure);
    return error;
}

// The order of the arguments matters, as both are plain text: "ssh-ed25519" and "ssh-rsa" give
// "Expected ssh-ed25519, got ssh-rsa".
RendoSSHError RendoSSHError::invalidHostKeyForKeyExchange(std::string_view expected, std::string_view got)
{
    return RendoSSHError(ErrorType::invalidHostKeyForKeyExchange,
                         joined({"Expected ", expected, ", got ", got}));
}

RendoSSHError RendoSSHError::unsupportedVersion(std::string_view version)
{
    return RendoSSHError(ErrorType::unsupportedVersion,
                         joined({"Version ", version, " offered by the remote peer is not supported"}));
}

RendoSSHError RendoSSHError::remotePeerDoesNotSupportSequenceNumber(std::uint32_t sequenceNumber)
{
    return RendoSSHError(ErrorType::remotePeerDoesNotSupportMessage,
                         "Sequence Number: " + std::to_string(sequenceNumber));
}

// From here on the factories use their argument as the whole diagnostics text, with no wording
// around it.
RendoSSHError RendoSSHError::weakSharedSecret(std::string_view exchangeAlgorithm)
{
    return RendoSSHError(ErrorType::weakSharedSecret, std::string(exchangeAlgorithm));
}

RendoSSHError RendoSSHError::invalidCertificate(std::string_view diagnostics)
{
    return RendoSSHError(ErrorType::invalidCertificate, std::string(diagnostics));
}

RendoSSHError RendoSSHError::unknownSignature(std::string_view algorithm)
{
    return RendoSSHError(ErrorType::unknownSignature, std::string(algorithm));
}

RendoSSHError RendoSSHError::invalidSSHMessage(std::string_view reason)
{
    return RendoSSHError(ErrorType::invalidSSHMessage, std::string(reason));
}

RendoSSHError RendoSSHError::unknownPacketType(std::string_view diagnostic)
{
    return RendoSSHError(ErrorType::unknownPacketType, std::string(diagnostic));
}

RendoSSHError RendoSSHError::unknownPublicKey(std::string_view algorithm)
{
    return RendoSSHError(ErrorType::unknownPublicKey, std::string(algorithm));
}

RendoSSHError RendoSSHError::invalidOpenSSHPublicKey(std::string_view reason)
{
    return RendoSSHError(ErrorType::invalidOpenSSHPublicKey, std::string(reason));
}

RendoSSHError RendoSSHError::invalidDomainParametersForKey(std::string_view parameters)
{
    return RendoSSHError(ErrorType::invalidDomainParametersForKey, std::string(parameters));
}

} // namespace rendossh
