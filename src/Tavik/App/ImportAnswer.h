#pragma once

namespace tavik {

// The user's answer to the question before a bundle whose sites bring commands or routes, or would
// take something of the user's own catalogue or SSH configuration.
enum class ImportAnswer {
    cancel,
    // The sites that would take something of the user's land in a folder of their own, with what
    // the bundle itself says and nothing more.
    apart,
    asTheBundleSays,
};

} // namespace tavik
