#pragma once

#include <QString>
#include <QStringList>

namespace tavik {

// What an import from another program's file did, told in one sentence for the banner.
struct ImportOutcome {
    int added = 0;
    // Why nothing was imported; empty when the file was read.
    QString refusal;
    // The names left out, one sentence each (why each cannot be taken as its source means it).
    QStringList skipped;

    QString sentence() const;
};

} // namespace tavik
