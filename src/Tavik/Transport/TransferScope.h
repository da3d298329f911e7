#pragma once

#include <QString>
#include <cstdint>

namespace tavik {

// How many regular files a folder holds and how large they are, measured before it is sent.
// When the count reached its limit both figures are lower bounds.
struct TransferScope {
    int fileCount = 0;
    std::int64_t byteCount = 0;
    bool isTruncated = false;

    // "파일 3개 · 2 KB", or "파일 20000개 이상 · 1.5 GB 이상" when truncated.
    QString summary() const;

    bool operator==(const TransferScope&) const = default;
};

} // namespace tavik
