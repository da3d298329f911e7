#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvane {

// An OpenSSH private-key file we cannot fully account for, with the named reason, e.g. "invalidCheck"
// or "UnsupportedFeature: multipleKeys".
class InvalidOpenSSHKey : public std::exception {
public:
    enum class UnsupportedFeature {
        multipleKeys,
        unsupportedPublicKeyType,
        unsupportedKDF,
        unsupportedCipher
    };

    explicit InvalidOpenSSHKey(std::string reason) : reason_(std::move(reason)) {}
    // Reason "UnsupportedFeature: " and the feature's name.
    static InvalidOpenSSHKey unsupported(UnsupportedFeature feature);
    static std::string_view rawValue(UnsupportedFeature feature);

    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

} // namespace korvane
