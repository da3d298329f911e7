/*
 * Carries the reason for a failed key detection as a kind, an optional payload and a ready-made
 * sentence. Callers create errors through the named factories, then branch on kind() or show the
 * text, which what() and errorDescription() both take from the same string.
 */
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace korvane {

// Why a text is not a key of a known kind. The description is the error's text for callers.
class SSHKeyDetectionError : public std::exception {
public:
    // A new case needs its own branch in the constructor's switch; without one its description
    // stays empty.
    enum class Kind {
        invalidKeyFormat,
        unsupportedKeyType,
        invalidPrivateKeyFormat,
        malformedKey,
        encryptedPrivateKey,
        passphraseRequired,
        incorrectPassphrase,
    };

    static SSHKeyDetectionError invalidKeyFormat(std::optional<std::string> reason);
    static SSHKeyDetectionError unsupportedKeyType(std::optional<std::string> type);
    static SSHKeyDetectionError invalidPrivateKeyFormat()
    {
        return SSHKeyDetectionError(Kind::invalidPrivateKeyFormat, {});
    }
    static SSHKeyDetectionError malformedKey() { return SSHKeyDetectionError(Kind::malformedKey, {}); }
    static SSHKeyDetectionError encryptedPrivateKey()
    {
        return SSHKeyDetectionError(Kind::encryptedPrivateKey, {});
    }
    static SSHKeyDetectionError passphraseRequired()
    {
        return SSHKeyDetectionError(Kind::passphraseRequired, {});
    }
    static SSHKeyDetectionError incorrectPassphrase()
    {
        return SSHKeyDetectionError(Kind::incorrectPassphrase, {});
    }

    Kind kind() const { return kind_; }
    // The reason of invalidKeyFormat or the type name of unsupportedKeyType.
    const std::optional<std::string>& payload() const { return payload_; }
    const std::string& errorDescription() const { return description_; }
    // Points into description_, so it is valid only while this error object lives unchanged.
    const char* what() const noexcept override { return description_.c_str(); }

    // The description is left out because it follows entirely from the kind and payload.
    friend bool operator==(const SSHKeyDetectionError& a, const SSHKeyDetectionError& b)
    {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    // Private, so a payload can only accompany the two kinds whose factories take one.
    SSHKeyDetectionError(Kind kind, std::optional<std::string> payload);

    Kind kind_;
    std::optional<std::string> payload_;
    std::string description_;
};

} // namespace korvane
