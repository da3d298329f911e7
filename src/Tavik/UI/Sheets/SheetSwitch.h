#pragma once

#include "Tavik/App/SheetKind.h"

#include <QString>

class QWidget;

namespace tavik {

class AppState;

// The one place that turns a sheet kind into its sheet view: it builds the view with the record or
// request the kind carries, gives it its starting view state and wires each answer to the
// application state's operation for it. No branch closes its sheet: the answer clears the record,
// and the presenter follows the state.
class SheetSwitch {
public:
    SheetSwitch() = delete;

    // The sheet view for the kind, parented to `parent`; none for a kind this build draws no view
    // for (the presenter then dismisses it rather than show an empty sheet).
    static QWidget* sheetBody(AppState& state, const SheetKind& kind, QWidget* parent);

    // Starting names of the two naming sheets.
    static QString proposedNewFolderName();
    // The part after the last slash, a trailing slash ignored (as a path's last component).
    static QString proposedRenameName(const QString& path);
};

} // namespace tavik
