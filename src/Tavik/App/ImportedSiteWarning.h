#pragma once

#include <QString>
#include <QStringList>

namespace tavik {

// A site of an import that brings settings which run commands on a server or change how it is
// reached, or that would take something of the user's own catalogue or SSH configuration: its name,
// its host and one line per such setting, value included, for the user to read before anything is
// added.
struct ImportedSiteWarning {
    QString siteName;
    QStringList settings;
    QString host;
    // It would take something of the user's: a folder's stored password, key, user, jump host or
    // command, or the route of an SSH configuration alias.
    bool borrows = false;

    friend bool operator==(const ImportedSiteWarning&, const ImportedSiteWarning&) = default;
};

} // namespace tavik
