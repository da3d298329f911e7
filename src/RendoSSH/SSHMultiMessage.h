/*
 * Holds one message, and perhaps a second, directly as members, and lets callers walk them by
 * index or in a range-based for loop. The constructor sets count_ once, and both indexing and
 * end() go by it.
 */
#pragma once

#include "RendoSSH/SSHMessage.h"

#include <cassert>
#include <cstdint>
#include <optional>

namespace rendossh {

// The one or two messages that one step of a state machine sends, in order.
class SSHMultiMessage {
public:
    // count_ is worked out from the member second_, as the parameter has been moved from by then;
    // this relies on count_ being declared after second_.
    explicit SSHMultiMessage(SSHMessage first, std::optional<SSHMessage> second = std::nullopt)
        : first_(std::move(first)), second_(std::move(second)), count_(second_ ? 2 : 1)
    {}

    std::uint8_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const SSHMessage& operator[](std::size_t index) const
    {
        // Index 1 is allowed only when second_ is filled, since the count is 2 just in that case.
        assert(index < count_);
        return index == 0 ? first_ : *second_;
    }

    // Keeps a pointer to its owner, so it must not outlive it.
    class const_iterator {
    public:
        using value_type = SSHMessage;
        using difference_type = std::ptrdiff_t;
        const_iterator(const SSHMultiMessage* owner, std::uint8_t index) : owner_(owner), index_(index) {}
        const SSHMessage& operator*() const { return (*owner_)[index_]; }
        const SSHMessage* operator->() const { return &(*owner_)[index_]; }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const SSHMultiMessage* owner_;
        std::uint8_t index_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

    friend bool operator==(const SSHMultiMessage&, const SSHMultiMessage&) = default;

private:
    SSHMessage first_;
    std::optional<SSHMessage> second_;
    std::uint8_t count_;
};

} // namespace rendossh
