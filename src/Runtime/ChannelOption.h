#pragma once
// A channel option key. Values travel as std::any; each channel type documents the options it
// knows (and stops on any other). Libraries may define their own keys.

#include <string_view>

namespace runtime {

struct ChannelOption {
    std::string_view name;
    bool operator==(const ChannelOption& o) const { return name == o.name; }

    // bool: read again after every delivery (default true on socket channels).
    static constexpr ChannelOption autoRead() { return {"autoRead"}; }
    // bool: the peer's end-of-file becomes ChannelEvent::inputClosed instead of a full close.
    static constexpr ChannelOption allowRemoteHalfClosure() { return {"allowRemoteHalfClosure"}; }
    // std::size_t: while more bytes than this wait to be sent, read nothing more from the peer (a
    // peer that never reads cannot make us queue answers without end); reading resumes once they
    // have drained to the bound. 0, the default, sets no bound.
    static constexpr ChannelOption maximumUnsentBytes() { return {"maximumUnsentBytes"}; }
};

} // namespace runtime
