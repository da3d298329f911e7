#pragma once

#include "Tavik/Transport/Transfers/TransferItem.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tavik {

class AppState;
class MarqueeText;
class Session;
class TransferQueue;

// The one-line strip along the bottom of the window: for the active session its risk, its status
// line, the daily text (while nothing is transferring), the file being transferred, the transfer
// summary that opens the transfer list, and the connection state.
class StatusBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 24;

    explicit StatusBar(AppState& state, QWidget* parent = nullptr);
    ~StatusBar() override;

    // The first running item in queue order, if any.
    static TransferItemPtr runningTransfer(const TransferQueue& queue);
    // The running item's file: the last component of its source path.
    static QString transferFileName(const TransferItem& item);
    // The state's text, and whether it is a failure (shown in red, not looked up).
    static QString stateText(const Session& session);
    // The daily line: the text, and "  — " and the source when it has one.
    static std::optional<QString> dailyLine();

    bool isTransferListVisible() const { return m_isTransferListVisible; }
    bool isWordScrolling() const { return m_isWordScrolling; }
    QColor backgroundColour() const;

    // The pieces on screen now; null when absent.
    QLabel* placeholder() const { return m_placeholder; }
    QLabel* riskTitle() const { return m_riskTitle; }
    QLabel* statusLine() const { return m_statusLine; }
    QLabel* stateLabel() const { return m_stateLabel; }
    QToolButton* dailyWordButton() const { return m_wordButton; }
    MarqueeText* marquee() const { return m_marquee; }
    QWidget* transferringFile() const { return m_transferring; }
    QLabel* transferringName() const { return m_transferringName; }
    QToolButton* transferButton() const { return m_transferButton; }
    QWidget* transferPopover() const { return m_popover.data(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void watch();
    void rebuild();
    void toggleTransferList();
    void toggleWord();
    QWidget* makeDailyWord();

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    QList<QMetaObject::Connection> m_watches;
    bool m_isTransferListVisible = false;
    bool m_isWordScrolling = false;
    QHBoxLayout* m_row = nullptr;
    QList<QWidget*> m_parts;
    QLabel* m_placeholder = nullptr;
    QLabel* m_riskTitle = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_stateLabel = nullptr;
    QToolButton* m_wordButton = nullptr;
    MarqueeText* m_marquee = nullptr;
    QWidget* m_transferring = nullptr;
    QLabel* m_transferringName = nullptr;
    QToolButton* m_transferButton = nullptr;
    QPointer<QWidget> m_popover;
};

} // namespace tavik
