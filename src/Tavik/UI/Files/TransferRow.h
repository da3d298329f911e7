#pragma once

#include "Tavik/Transport/TransferItem.h"
#include "Tavik/Transport/TransferState.h"

#include <QString>
#include <QWidget>

class QLabel;

namespace tavik {

class ActivityIndicator;
class ElidedLabel;

// One queued transfer in the transfer list: direction, name, destination and state.
class TransferRow : public QWidget {
    Q_OBJECT
public:
    explicit TransferRow(TransferItemPtr item, QWidget* parent = nullptr);

    const TransferItemPtr& item() const { return m_item; }

    // The state's text ("대기", "45%"); empty where a symbol or the indicator shows.
    static QString statusText(const TransferState& state);
    // The state's symbol; empty where text or the indicator shows.
    static QString statusSymbol(const TransferState& state);
    // The state's sentence, shown verbatim as the symbol's help.
    static QString statusHelp(const TransferState& state);
    // The fraction as a whole percentage, truncated: 0.999 is 99%.
    static QString percentText(double progress);
    static QString destination(const TransferItem& item);

    QLabel* statusLabel() const { return m_status; }
    ActivityIndicator* indicator() const { return m_indicator; }

private:
    void update();

    TransferItemPtr m_item;
    QLabel* m_status = nullptr;
    ActivityIndicator* m_indicator = nullptr;
};

} // namespace tavik
