#pragma once

#include "Tavik/App/Extras/Updater.h"

namespace tavik {

// The checker of a build without an update feed: no check can ever start, and it says so. It never
// downloads or runs anything.
class NoFeedUpdater : public Updater {
    Q_OBJECT

public:
    using Updater::Updater;

    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override;
    QString unavailableReason() const override;

signals:
    // Asked to check anyway (the menu item is disabled, but code may call it): the reason, once.
    void reported(const QString& message);
};

} // namespace tavik
