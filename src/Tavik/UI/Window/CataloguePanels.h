#pragma once

#include "Tavik/App/AppStateEnvironment.h"

#include <QString>

#include <optional>

namespace tavik {

// The modal file panels of the catalogue exchange: a save panel for the export bundle with a
// check box for the memos, and an open panel for a bundle. Main thread only.
class CataloguePanels {
public:
    CataloguePanels() = delete;
    static std::optional<AppStateEnvironment::ExportChoice> chooseExportFile();
    static std::optional<QString> chooseImportFile();
};

} // namespace tavik
