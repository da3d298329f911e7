#pragma once

namespace tavik {

// How a batch whose folders hold other selected rows is sent: each top row whole, or only the
// selected files into recreated folders.
enum class BatchTransferMode { wholeFolder, selectedOnly };

} // namespace tavik
