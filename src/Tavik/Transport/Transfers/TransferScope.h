#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tavik {

// How many regular files a folder holds and how large they are, measured before it is sent.
// When the count reached its limit both figures are lower bounds. A survey that could not be made
// (a folder that cannot be walked, a command that did not run or answered nothing readable) is
// not counted at all, which is not the same as an empty folder.
struct TransferScope {
    int fileCount = 0;
    std::int64_t byteCount = 0;
    bool isTruncated = false;
    bool isCounted = true;
    // Why nothing could be counted, when that is known (the server's answer was too large).
    QString failure{};
    // Present when something below the folder could not be read: both figures leave it out and are
    // lower bounds. The first folder found so, by its path in the one measured, as received.
    std::optional<QString> unreadFolder{};

    static TransferScope uncounted(QString failure = {})
    {
        return TransferScope{0, 0, false, false, failure};
    }

    // "파일 3개 · 2 KB", "파일 20000개 이상 · 1.5 GB 이상" when truncated, and a sentence that says
    // so, with its cause when known, when nothing could be counted.
    QString summary() const;

    bool operator==(const TransferScope&) const = default;
};

} // namespace tavik
