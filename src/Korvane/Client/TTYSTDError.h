#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <exception>

namespace korvane {

// A buffered command's channel ended after the command wrote to standard error.
struct TTYSTDError : std::exception {
    explicit TTYSTDError(rendossh::ByteBuffer message) : message(std::move(message)) {}
    rendossh::ByteBuffer message;
    const char* what() const noexcept override { return "TTYSTDError"; }
};

} // namespace korvane
