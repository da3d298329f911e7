#pragma once

#include <QString>
#include <QStringList>

namespace tavik {

// A site of an import that brings settings which run commands on a server or change how it is
// reached: its name and one line per such setting, value included, for the user to read before
// anything is added.
struct ImportedSiteWarning {
    QString siteName;
    QStringList settings;

    friend bool operator==(const ImportedSiteWarning&, const ImportedSiteWarning&) = default;
};

} // namespace tavik
