#pragma once

#include "Tavik/Features/Terminal/TerminalScrollPosition.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

namespace tavik {

// Placed inside a scroll area, it reports every scroll the user makes there as where the content
// ends and where its visible part ends, measured downwards; scrolls the program makes itself are not
// reported.
class ScrollBottomObserver : public QWidget {
    Q_OBJECT

public:
    explicit ScrollBottomObserver(QWidget* parent = nullptr);
    ~ScrollBottomObserver() override;

    std::function<void(const TerminalScrollPosition&)> onUserScroll;

    // The scroll area observed now; none when not observing.
    QAbstractScrollArea* observed() const { return m_area.data(); }
    int observationCount() const { return int(m_tokens.size()); }
    void stop();

protected:
    bool event(QEvent* event) override;

private:
    void start();
    void report();

    QPointer<QAbstractScrollArea> m_area;
    QList<QMetaObject::Connection> m_tokens;
    bool m_userAction = false;
};

} // namespace tavik
