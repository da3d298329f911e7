/*
 * Defines the exception that carries an SSH failure: what kind it is, a readable text and, for two
 * kinds, structured details. Throwing code uses a named factory or the public constructor;
 * catching code compares type() with the constants in ErrorType, reads the optional details, or
 * prints what(). The text is composed at construction and there are no setters, so kind,
 * diagnostics and description stay in step. The numbers given to the constants at the end of the
 * header also index the name table in RendoSSHError.cpp, so the two must change together.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rendossh {

// The one error value the SSH engine throws: a kind from a closed list and optional detail text.
class RendoSSHError : public std::exception {
public:
    // Works like an enum whose values know their names. Outside code can copy and compare the
    // constants but cannot make a new kind, because the constructor from a number is private.
    class ErrorType {
    public:
        // Only declared here, since ErrorType is still incomplete inside its own body and cannot
        // yet be used for a constexpr member. The definitions with their numbers follow the class.
        static const ErrorType invalidSSHMessage;
        static const ErrorType weakSharedSecret;
        static const ErrorType invalidNonceLength;
        static const ErrorType invalidEncryptedPacketLength;
        static const ErrorType invalidDecryptedPlaintextLength;
        static const ErrorType invalidKeySize;
        static const ErrorType insufficientPadding;
        static const ErrorType excessPadding;
        static const ErrorType unknownPublicKey;
        static const ErrorType unknownSignature;
        static const ErrorType invalidDomainParametersForKey;
        static const ErrorType invalidExchangeHashSignature;
        static const ErrorType invalidPacketFormat;
        static const ErrorType protocolViolation;
        static const ErrorType keyExchangeNegotiationFailure;
        static const ErrorType unsupportedVersion;
        static const ErrorType channelSetupRejected;
        static const ErrorType flowControlViolation;
        static const ErrorType creatingChannelAfterClosure;
        static const ErrorType tcpShutdown;
        static const ErrorType invalidUserAuthSignature;
        static const ErrorType unknownPacketType;
        static const ErrorType unsupportedGlobalRequest;
        static const ErrorType unexpectedGlobalRequestResponse;
        static const ErrorType globalRequestRefused;
        static const ErrorType missingGlobalRequestResponse;
        static const ErrorType remotePeerDoesNotSupportMessage;
        static const ErrorType invalidHostKeyForKeyExchange;
        static const ErrorType invalidOpenSSHPublicKey;
        static const ErrorType invalidCertificate;
        static const ErrorType excessiveVersionLength;
        static const ErrorType invalidMacSelected;

        // The kind's name, e.g. "protocolViolation".
        std::string_view description() const;

        // Compares kinds only, so two errors with different diagnostics still have equal type()
        // values. Being constexpr, it also works in constant expressions.
        friend constexpr bool operator==(ErrorType a, ErrorType b) { return a.number_ == b.number_; }
        // The number is the whole state, so equal kinds hash equally and different kinds never
        // collide.
        std::size_t hashValue() const { return number_; }

    private:
        friend class RendoSSHError;
        // The number is not checked against the name table, so whoever adds a constant must keep
        // it below the table's size.
        constexpr explicit ErrorType(std::uint8_t number) : number_(number) {}
        // One byte leaves room for numbers up to 255; the constants use 0 to 31.
        std::uint8_t number_;
    };

    // What the peer said when it refused to open a channel (RFC 4254 5.1).
    struct ChannelOpenFailure {
        // Kept exactly as given to channelSetupRejected(), with no check that it is a code the
        // standard defines.
        std::uint32_t reasonCode = 0;
        // An owned copy of the peer's text, so it outlives the message it was read from.
        std::string description;
    };

    // The kind of algorithm two sides could not agree on, with both sides' lists, as sshd logs it.
    struct NegotiationFailure {
        // The factory picks its wording by comparing these values one by one, so a new value also
        // needs a branch there.
        enum class Algorithm { keyExchange, hostKey, cipher, mac };
        Algorithm algorithm = Algorithm::keyExchange;
        // Both lists are printed in the order they hold, so preference order stays visible in the
        // message.
        std::vector<std::string> theirs; // what the peer offered
        std::vector<std::string> ours;   // what this side speaks
    };

    // Leaves channelOpenFailure() and negotiationFailure() empty, even when given the kinds they
    // belong to. Use the factories for those two kinds, or handlers that read the details will
    // find nothing.
    explicit RendoSSHError(ErrorType type, std::optional<std::string> diagnostics = std::nullopt);

    // Compare this with the ErrorType constants to choose a reaction, rather than searching the
    // text.
    ErrorType type() const { return type_; }
    // The peer's reason, for channelSetupRejected only.
    const std::optional<ChannelOpenFailure>& channelOpenFailure() const { return channelOpenFailure_; }
    // What could not be agreed, for keyExchangeNegotiationFailure when the lists were known.
    const std::optional<NegotiationFailure>& negotiationFailure() const { return negotiationFailure_; }
    // Empty when the error was made from a kind alone; an empty string that was passed in still
    // counts as present.
    const std::optional<std::string>& diagnostics() const { return diagnostics_; }
    // "RendoSSHError." + kind, then ": " + diagnostics when there are any.
    const std::string& description() const { return description_; }
    // Returns a pointer into this object's own string, so it must not be used after the exception
    // is destroyed. Nothing is built here, which lets the call be noexcept.
    const char* what() const noexcept override { return description_.c_str(); }

    // Factories taking string_view copy the characters into the error, so the caller's buffer need
    // only last for the call.
    static RendoSSHError protocolViolation(std::string_view protocolName, std::string_view violation);
    // Takes the window before the increment was applied, then the increment that was refused.
    static RendoSSHError flowControlViolation(std::uint32_t currentWindow, std::uint32_t increment);
    static RendoSSHError channelSetupRejected(std::uint32_t reasonCode, std::string_view reason);
    // "no matching cipher found. Their offer: ... Ours: ..."
    static RendoSSHError keyExchangeNegotiationFailure(NegotiationFailure failure);
    // The expected name comes first; swapping the two compiles but reverses the message.
    static RendoSSHError invalidHostKeyForKeyExchange(std::string_view expected, std::string_view got);
    static RendoSSHError unsupportedVersion(std::string_view version);
    // Built from an UNIMPLEMENTED record (anything with a sequenceNumber field).
    template <class Unimplemented>
    static RendoSSHError remotePeerDoesNotSupportMessage(const Unimplemented& m)
    {
        // Only the number is passed on, so this header needs no include for the message types.
        return remotePeerDoesNotSupportSequenceNumber(m.sequenceNumber);
    }
    // The diagnostics for number 7 read "Sequence Number: 7".
    static RendoSSHError remotePeerDoesNotSupportSequenceNumber(std::uint32_t sequenceNumber);
    // The name of the exchange algorithm is the whole diagnostics text; the secret itself is not
    // passed in.
    static RendoSSHError weakSharedSecret(std::string_view exchangeAlgorithm);
    static RendoSSHError invalidCertificate(std::string_view diagnostics);
    static RendoSSHError unknownSignature(std::string_view algorithm);
    static RendoSSHError invalidSSHMessage(std::string_view reason);
    static RendoSSHError unknownPacketType(std::string_view diagnostic);
    static RendoSSHError unknownPublicKey(std::string_view algorithm);
    static RendoSSHError invalidOpenSSHPublicKey(std::string_view reason);
    static RendoSSHError invalidDomainParametersForKey(std::string_view parameters);

private:
    // This and diagnostics_ are set in the initialiser list, because the constructor body reads
    // both to compose description_.
    ErrorType type_;
    std::optional<std::string> diagnostics_;
    // Filled in by channelSetupRejected() after construction. As a private member it can be set by
    // the factories without offering a setter to callers.
    std::optional<ChannelOpenFailure> channelOpenFailure_;
    // Receives the lists by move, after the factory has copied their names into the text.
    std::optional<NegotiationFailure> negotiationFailure_;
    // Stored rather than built on demand, because what() has to return a pointer that stays valid
    // after the call.
    std::string description_;
};

// ErrorType is complete from here on, so the constants can be constexpr. Being inline, they may be
// defined in a header that many source files include, and all of them share one object per kind.
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidSSHMessage{0};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::weakSharedSecret{1};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidNonceLength{2};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidEncryptedPacketLength{3};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidDecryptedPlaintextLength{4};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidKeySize{5};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::insufficientPadding{6};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::excessPadding{7};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::unknownPublicKey{8};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::unknownSignature{9};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidDomainParametersForKey{10};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidExchangeHashSignature{11};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidPacketFormat{12};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::protocolViolation{13};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::keyExchangeNegotiationFailure{14};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::unsupportedVersion{15};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::channelSetupRejected{16};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::flowControlViolation{17};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::creatingChannelAfterClosure{18};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::tcpShutdown{19};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidUserAuthSignature{20};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::unknownPacketType{21};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::unsupportedGlobalRequest{22};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::unexpectedGlobalRequestResponse{23};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::globalRequestRefused{24};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::missingGlobalRequestResponse{25};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::remotePeerDoesNotSupportMessage{26};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidHostKeyForKeyExchange{27};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidOpenSSHPublicKey{28};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidCertificate{29};
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::excessiveVersionLength{30};
// The highest number, one less than the 32 entries of the name table. Numbers have to stay unique,
// since equality and hashing look at nothing else.
inline constexpr RendoSSHError::ErrorType RendoSSHError::ErrorType::invalidMacSelected{31};

} // namespace rendossh
