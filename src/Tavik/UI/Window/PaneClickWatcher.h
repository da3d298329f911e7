#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tavik {

// Calls back on every mouse release inside a pane, its children included, without taking the event
// from them: a click in a pane still does its own work and also gives the pane the focus.
class PaneClickWatcher : public QObject {
    Q_OBJECT

public:
    PaneClickWatcher(QWidget* pane, std::function<void()> onClick);
    ~PaneClickWatcher() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_pane;
    std::function<void()> m_onClick;
    const QEvent* m_lastEvent = nullptr;
    quint64 m_lastTimestamp = 0;
};

} // namespace tavik
