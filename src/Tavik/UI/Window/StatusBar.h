#pragma once

#include <QDate>

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"
#include "Tavik/UI/Widgets/FrameThrottle.h"
#include "Tavik/UI/Window/MarqueeText.h"

#include <QLabel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>

class QHBoxLayout;

namespace tavik {

class DayChange;

class AppState;
class RiskMark;
class Session;
class TransferQueue;

// The one-line strip along the bottom of the window: for the active session its risk, its status
// line, the daily text (while nothing is transferring), the file being transferred, the transfer
// summary that opens the transfer list, and the connection state.
//
// Its pieces are made once and change their texts in place: a change of the session, of the queue
// or of one item costs the bar what changed, whatever the number of queued items, and what the
// running queue does (items starting and ending, a moving figure) reaches it at most once a frame.
class StatusBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 24;

    explicit StatusBar(AppState& state, QWidget* parent = nullptr);
    ~StatusBar() override;

    // The running item's file: the last component of its source path.
    static QString transferFileName(const TransferItem& item);
    // The state's text, and whether it is a failure (shown in red, not looked up).
    static QString stateText(const Session& session);
    // The daily line: the text, and "  — " and the source when it has one.
    // The daily text of the day (today when none is given) with its source.
    static std::optional<QString> dailyLine(const QDate& day = QDate::currentDate());
    DayChange& dayChange() const { return *m_day; }

    bool isTransferListVisible() const { return m_isTransferListVisible; }
    bool isWordScrolling() const { return m_isWordScrolling; }
    QColor backgroundColour() const;

    // The pieces on screen now; null when absent.
    QLabel* placeholder() const { return shown(m_placeholder); }
    QLabel* riskTitle() const { return shown(m_riskTitle); }
    QLabel* statusLine() const { return shown(m_statusLine); }
    // The whole state text; cut with "…" to the width it gets (shownText()), whole in its help.
    ElidedLabel* stateLabel() const { return shown(m_stateLabel); }
    QToolButton* dailyWordButton() const { return shown(m_wordButton); }
    MarqueeText* marquee() const { return m_wordButton && !m_wordButton->isHidden() ? m_marquee : nullptr; }
    QWidget* transferringFile() const { return shown(m_transferring); }
    QLabel* transferringName() const
    {
        return m_transferring && !m_transferring->isHidden() ? m_transferringName : nullptr;
    }
    QToolButton* transferButton() const { return shown(m_transferButton); }
    QWidget* transferPopover() const { return m_popover.data(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    template <typename Widget> static Widget* shown(Widget* widget)
    {
        return widget && !widget->isHidden() ? widget : nullptr;
    }

    void build();
    void follow();
    void showSession();
    void showStatusLine();
    void showTransfers();
    void showDailyWord(bool wanted);
    void showFonts();
    void toggleTransferList();
    void toggleWord();

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    // The active session's and its queue's: a few, made again only when another session is active.
    QList<QMetaObject::Connection> m_watches;
    FrameThrottle m_transferFrame;
    bool m_isTransferListVisible = false;
    bool m_isWordScrolling = false;
    QHBoxLayout* m_row = nullptr;
    QLabel* m_placeholder = nullptr;
    RiskMark* m_riskMark = nullptr;
    QLabel* m_riskTitle = nullptr;
    QLabel* m_statusLine = nullptr;
    ElidedLabel* m_stateLabel = nullptr;
    QToolButton* m_wordButton = nullptr;
    MarqueeText* m_marquee = nullptr;
    DayChange* m_day = nullptr;
    QWidget* m_transferring = nullptr;
    QLabel* m_transferArrow = nullptr;
    QLabel* m_transferringName = nullptr;
    QToolButton* m_transferButton = nullptr;
    QSize m_buttonIconSize;
    QPointer<QWidget> m_popover;
};

} // namespace tavik
