#pragma once

namespace rendossh {

// A second base for the error that a protection scheme from outside the engine throws when a
// received packet's MAC does not match: the engine ends the connection with the MAC-error reason
// (RFC 4253 section 11.1) as it does for its own schemes, whatever else the error is.
class PacketAuthenticationFailure {
public:
    virtual ~PacketAuthenticationFailure() = default;

protected:
    PacketAuthenticationFailure() = default;
    PacketAuthenticationFailure(const PacketAuthenticationFailure&) = default;
    PacketAuthenticationFailure& operator=(const PacketAuthenticationFailure&) = default;
};

} // namespace rendossh
