#pragma once

#include "Korvane/TTY/Client/AsyncThrowingStream.h"
#include "RendoSSH/ByteBuffer.h"

namespace korvane {

// A command's standard output and standard error as two streams that end together.
struct ExecCommandStream {
    struct Continuation {
        AsyncThrowingStream<rendossh::ByteBuffer>::Continuation stdout;
        AsyncThrowingStream<rendossh::ByteBuffer>::Continuation stderr;
    };
    AsyncThrowingStream<rendossh::ByteBuffer> stdout;
    AsyncThrowingStream<rendossh::ByteBuffer> stderr;
};

} // namespace korvane
