#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavik {

// What the comparison rules look at of one entry.
struct FileFacts {
    QString name;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;

    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

} // namespace tavik
