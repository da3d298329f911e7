#pragma once

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/Transport/Transfers/TransferState.h"

#include <QColor>
#include <QPalette>
#include <QString>

namespace tavik {

// What one queued transfer's row in the transfer list shows: direction, name, destination and a
// status element chosen by the state. The list paints it.
class TransferRow {
public:
    TransferRow() = delete;

    // "arrow.up" for an upload, "arrow.down" for a download.
    static QString arrowSymbol(const TransferItem& item);
    // The last path component of the local path, the same for both directions.
    static QString name(const TransferItem& item);
    // The remote path for an upload, the local path for a download.
    static QString destination(const TransferItem& item);

    // The state's text ("대기", "45%"); empty where a symbol or the indicator shows.
    static QString statusText(const TransferState& state);
    // The state's symbol; empty where text or the indicator shows.
    static QString statusSymbol(const TransferState& state);
    // The state's sentence, shown verbatim as the symbol's help.
    static QString statusHelp(const TransferState& state);
    // Running without a progress figure: the turning indicator.
    static bool showsIndicator(const TransferState& state);
    // The colour of the status text or symbol.
    static QColor statusColor(const TransferState& state, const QPalette& palette);
    // The base size of the status symbol: 11 for the warning, else 10.
    static double statusSymbolSize(const TransferState& state);
    // The fraction as a whole percentage, truncated: 0.999 is 99%.
    static QString percentText(double progress);
};

} // namespace tavik
