#pragma once

#include "Tavik/App/AppStateEnvironment.h"

#include <QString>

#include <optional>

namespace tavik {

// The modal file panels of the catalogue exchange: a save panel for the export bundle with a
// check box for the memos, an open panel for a bundle, and the question before a bundle whose
// sites bring risky settings. Main thread only.
class CataloguePanels {
public:
    CataloguePanels() = delete;
    static std::optional<AppStateEnvironment::ExportChoice> chooseExportFile();
    static std::optional<QString> chooseImportFile();
    // Lists the sites of an import that bring commands, jump hosts or host-key skips, or would borrow
    // what is the user's, each with its host. Escape and closing cancel.
    static ImportAnswer confirmImport(const QList<ImportedSiteWarning>& warnings);
};

} // namespace tavik
