#pragma once

namespace tavik {

// Who queued a transfer: the user, or a manifest run (never offered again as a new manifest).
enum class TransferOrigin { manual, manifest };

} // namespace tavik
