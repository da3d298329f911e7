#pragma once

#include "Tavik/Features/Files/DiffStatus.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace tavik {

// The small mark on a file row that tells how the entry compares with the other side. Always the
// same width, so the rows' columns stay aligned; its help text says the status in words.
class DiffDot : public QWidget {
    Q_OBJECT
public:
    static constexpr double boxWidth = 11;

    explicit DiffDot(DiffStatus status, QWidget* parent = nullptr);

    DiffStatus status() const { return m_status; }
    void setStatus(DiffStatus status);

    // The symbol drawn for a status; empty for the statuses that draw nothing.
    static QString symbolName(DiffStatus status);
    static QColor color(DiffStatus status);
    // Fixed: the marks do not follow the font scale.
    static double symbolSize(DiffStatus status);
    static QString description(DiffStatus status);
    // Draws the mark centred in a box 11 points wide.
    static void paint(QPainter& painter, const QRectF& box, DiffStatus status);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DiffStatus m_status;
};

} // namespace tavik
