#pragma once
// Inbound user events that channels fire on half-closure.

namespace runtime {

struct ChannelEvent {
    enum class Kind { inputClosed, outputClosed };
    Kind kind;
    bool operator==(const ChannelEvent&) const = default;

    static ChannelEvent inputClosed() { return {Kind::inputClosed}; }
    static ChannelEvent outputClosed() { return {Kind::outputClosed}; }
};

} // namespace runtime
