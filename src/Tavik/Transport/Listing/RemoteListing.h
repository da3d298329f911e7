#pragma once

#include "Tavik/Transport/Listing/RemoteEntry.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavik {

// A remote folder's entries as one listing found them, and a sentence when that listing is not the
// whole folder: the server's words about entries it could not look at, or that it stopped early and
// why. No sentence means it listed the folder to its end.
struct RemoteListing {
    QList<RemoteEntry> entries;
    std::optional<QString> note{};

    bool operator==(const RemoteListing&) const = default;
};

} // namespace tavik
