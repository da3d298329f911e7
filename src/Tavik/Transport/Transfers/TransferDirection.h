#pragma once

namespace tavik {

// Which way the bytes of a transfer go.
enum class TransferDirection { upload, download };

} // namespace tavik
