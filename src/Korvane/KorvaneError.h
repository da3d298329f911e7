/*
 * An exception whose whole state is one kind. Throwers use the factory named after the case, and
 * catchers compare errors, read kind() or print what(), which goes through caseName().
 */
#pragma once

#include <exception>
#include <string_view>

namespace korvane {

// The client library's general error. It carries no sentence of its own: its text is the case name.
class KorvaneError : public std::exception {
public:
    // A new case also needs a branch in caseName(), or it is reported as "unknown".
    enum class Kind {
        invalidKeySize,
        invalidEncryptedPacketLength,
        invalidDecryptedPlaintextLength,
        insufficientPadding,
        excessPadding,
        invalidMac,
        cryptographicError,
        invalidSignature,
        signingError,
        unsupported,
        unauthorized,
        commandOutputTooLarge,
        channelCreationFailed,
        channelFailure,
        // A server bound (threads, queued work, connections, handles) is reached.
        resourceLimitReached,
    };

    // Public, so code that already holds a Kind can build the error directly; explicit, so a bare
    // Kind never turns into an error unnoticed.
    explicit KorvaneError(Kind kind) : kind_(kind) {}

    // The factories share their names with the enumerators; the two do not clash because Kind is a
    // scoped enum.
    static KorvaneError invalidKeySize() { return KorvaneError(Kind::invalidKeySize); }
    static KorvaneError invalidEncryptedPacketLength()
    {
        return KorvaneError(Kind::invalidEncryptedPacketLength);
    }
    static KorvaneError invalidDecryptedPlaintextLength()
    {
        return KorvaneError(Kind::invalidDecryptedPlaintextLength);
    }
    static KorvaneError insufficientPadding() { return KorvaneError(Kind::insufficientPadding); }
    static KorvaneError excessPadding() { return KorvaneError(Kind::excessPadding); }
    static KorvaneError invalidMac() { return KorvaneError(Kind::invalidMac); }
    static KorvaneError cryptographicError() { return KorvaneError(Kind::cryptographicError); }
    static KorvaneError invalidSignature() { return KorvaneError(Kind::invalidSignature); }
    static KorvaneError signingError() { return KorvaneError(Kind::signingError); }
    static KorvaneError unsupported() { return KorvaneError(Kind::unsupported); }
    static KorvaneError unauthorized() { return KorvaneError(Kind::unauthorized); }
    static KorvaneError commandOutputTooLarge() { return KorvaneError(Kind::commandOutputTooLarge); }
    static KorvaneError channelCreationFailed() { return KorvaneError(Kind::channelCreationFailed); }
    static KorvaneError channelFailure() { return KorvaneError(Kind::channelFailure); }
    static KorvaneError resourceLimitReached() { return KorvaneError(Kind::resourceLimitReached); }

    Kind kind() const { return kind_; }
    // The view refers to static storage, so it may be kept after the error is gone.
    std::string_view caseName() const;
    // Relies on caseName() returning whole literals: a view cut from a longer string would make
    // the reader run on to that string's end. It does not allocate, as suits a noexcept function.
    const char* what() const noexcept override { return caseName().data(); }

    // Two errors of the same kind are equal wherever they were raised, as there is no other detail
    // to compare.
    friend bool operator==(const KorvaneError& a, const KorvaneError& b) { return a.kind_ == b.kind_; }
    // Built from the same field as equality, so equal errors hash alike.
    std::size_t hashValue() const { return static_cast<std::size_t>(kind_); }

private:
    Kind kind_;
};

} // namespace korvane
