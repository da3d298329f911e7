#include "Tavik/App/Extras/UpdaterBridge.h"

#include "Tavik/App/Extras/NoFeedUpdater.h"

namespace tavik {

UpdaterBridge& UpdaterBridge::shared()
{
    // No update feed is configured for this build, so the checker can only say that no check is possible.
    static UpdaterBridge instance(std::make_unique<NoFeedUpdater>());
    return instance;
}

UpdaterBridge::UpdaterBridge(std::unique_ptr<Updater> updater) : m_updater(std::move(updater)) {}

} // namespace tavik
