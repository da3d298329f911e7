#pragma once

#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"

namespace peers {

// A folder platform for drivers that never ask the user for a folder.
class NoFolderPanels : public tavik::FolderGrantPlatform {
public:
    std::optional<QString> chooseFolder(const PanelRequest&) override { return std::nullopt; }
};

} // namespace peers
