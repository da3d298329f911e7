#pragma once

#include <QTimer>
#include <QWidget>

namespace tavik {

// A small indeterminate circular progress mark that turns while it is visible.
class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(double side, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_side;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace tavik
