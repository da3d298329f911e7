#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// The code of an SFTP status reply: nine named codes, and any other number kept as an unknown code.
class SFTPStatusCode {
public:
    static const SFTPStatusCode ok;
    static const SFTPStatusCode eof;
    static const SFTPStatusCode noSuchFile;
    static const SFTPStatusCode permissionDenied;
    static const SFTPStatusCode failure;
    static const SFTPStatusCode badMessage;
    static const SFTPStatusCode noConnection;
    static const SFTPStatusCode connectionLost;
    static const SFTPStatusCode unsupportedOperation;

    // Never fails: 0 to 8 are the named codes, everything else an unknown code with that number.
    constexpr explicit SFTPStatusCode(std::uint32_t number) : number_(number) {}

    constexpr std::uint32_t rawValue() const { return number_; }
    constexpr bool isUnknown() const { return number_ > 8; }
    // "SSH_FX_OK" ... "SSH_FX_OP_UNSUPPORTED"; unknown codes "SSH_FX_" and the number.
    std::string debugDescription() const;

    friend constexpr bool operator==(SFTPStatusCode a, SFTPStatusCode b) { return a.number_ == b.number_; }
    std::size_t hashValue() const { return number_; }

private:
    std::uint32_t number_;
};

inline constexpr SFTPStatusCode SFTPStatusCode::ok{0};
inline constexpr SFTPStatusCode SFTPStatusCode::eof{1};
inline constexpr SFTPStatusCode SFTPStatusCode::noSuchFile{2};
inline constexpr SFTPStatusCode SFTPStatusCode::permissionDenied{3};
inline constexpr SFTPStatusCode SFTPStatusCode::failure{4};
inline constexpr SFTPStatusCode SFTPStatusCode::badMessage{5};
inline constexpr SFTPStatusCode SFTPStatusCode::noConnection{6};
inline constexpr SFTPStatusCode SFTPStatusCode::connectionLost{7};
inline constexpr SFTPStatusCode SFTPStatusCode::unsupportedOperation{8};

} // namespace korvane
