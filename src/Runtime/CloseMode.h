#pragma once

namespace runtime {

// all: the whole channel; output: our sending half (peer sees end-of-file); input: our reading half.
enum class CloseMode { all, input, output };

} // namespace runtime
