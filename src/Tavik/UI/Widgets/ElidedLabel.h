#pragma once

#include <QLabel>

namespace tavik {

// A one-line plain-text label that elides its text to the width it gets (at the start for paths,
// so their end stays visible) and shows the whole text as its tooltip when cut, as it stands.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    Qt::TextElideMode elideMode() const { return m_mode; }
    // The text as it is drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_mode;
};

} // namespace tavik
