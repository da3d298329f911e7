/*
 * Carries one of three failure kinds as an exception, with its text, equality and hash all derived
 * from the kind alone.
 */
#pragma once

#include <exception>

namespace korvane {

// Errors of the streaming command run.
class SSHExecError : public std::exception {
public:
    enum class Kind { commandExecFailed, invalidChannelType, invalidData };

    explicit SSHExecError(Kind kind) : kind_(kind) {}
    static SSHExecError commandExecFailed() { return SSHExecError(Kind::commandExecFailed); }
    static SSHExecError invalidChannelType() { return SSHExecError(Kind::invalidChannelType); }
    static SSHExecError invalidData() { return SSHExecError(Kind::invalidData); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override
    {
        switch (kind_) {
        case Kind::commandExecFailed:
            return "commandExecFailed";
        case Kind::invalidChannelType:
            return "invalidChannelType";
        case Kind::invalidData:
            return "invalidData";
        }
        // Reached only if kind_ holds a value outside the enumerators; what() is noexcept, so it
        // answers with a text instead of throwing.
        return "unknown";
    }

    friend bool operator==(const SSHExecError& a, const SSHExecError& b) { return a.kind_ == b.kind_; }
    // Agrees with operator==, as equal kinds give equal hashes: commandExecFailed 0,
    // invalidChannelType 1, invalidData 2.
    std::size_t hashValue() const { return static_cast<std::size_t>(kind_); }

private:
    Kind kind_;
};

} // namespace korvane
