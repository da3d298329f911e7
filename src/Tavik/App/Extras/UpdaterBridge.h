#pragma once

#include "Tavik/App/Extras/Updater.h"

#include <memory>

namespace tavik {

// The one owner of the application's update checker, made and started at launch and kept for the
// life of the process.
class UpdaterBridge {
public:
    static UpdaterBridge& shared();

    // A checker of one's own (tests); the application uses shared().
    explicit UpdaterBridge(std::unique_ptr<Updater> updater);
    UpdaterBridge(const UpdaterBridge&) = delete;
    UpdaterBridge& operator=(const UpdaterBridge&) = delete;

    Updater& updater() const { return *m_updater; }

private:
    std::unique_ptr<Updater> m_updater;
};

} // namespace tavik
