#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace tavik {

// A piece of text the user pinned beside the command history.
struct ConsoleScrap {
    QUuid id;
    QString text;
    QDateTime takenAt;

    friend bool operator==(const ConsoleScrap&, const ConsoleScrap&) = default;
};

} // namespace tavik
