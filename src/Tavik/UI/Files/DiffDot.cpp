/*
 * Draws a small mark for a comparison status and gives its tooltip. The static functions map a
 * status to symbol, colour, size and words, and paint() puts the first three together, so a mark
 * can be drawn without a widget. The widget itself keeps just the status and passes it to the same
 * functions.
 */
#include "Tavik/UI/Files/DiffDot.h"

#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QCoreApplication>
#include <QPaintEvent>

#include <cmath>

namespace tavik {

namespace {

QColor dotColour(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

} // namespace

DiffDot::DiffDot(DiffStatus status, QWidget* parent) : QWidget(parent), m_status(status)
{
    setFixedWidth(int(boxWidth));
    setToolTip(description(status));
}

void DiffDot::setStatus(DiffStatus status)
{
    // An unchanged status costs no tooltip update and no repaint.
    if (status == m_status)
        return;
    m_status = status;
    setToolTip(description(status));
    update();
}

QString DiffDot::symbolName(DiffStatus status)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a newly added status. Its colour and description need a case as well.
    switch (status) {
    case DiffStatus::localNewer:
        return QStringLiteral("arrow.right");
    case DiffStatus::remoteNewer:
        return QStringLiteral("arrow.left");
    case DiffStatus::differs:
        return QStringLiteral("circle.fill");
    case DiffStatus::onlyLocal:
        return QStringLiteral("plus");
    case DiffStatus::onlyRemote:
        return QStringLiteral("minus");
    case DiffStatus::same:
    case DiffStatus::unknown:
        break;
    }
    return {};
}

QColor DiffDot::color(DiffStatus status)
{
    switch (status) {
    case DiffStatus::localNewer:
    case DiffStatus::differs:
        return dotColour(0.79, 0.63, 0.23);
    case DiffStatus::remoteNewer:
        return dotColour(0.29, 0.50, 0.71);
    case DiffStatus::onlyLocal:
        return dotColour(0.36, 0.62, 0.42);
    case DiffStatus::onlyRemote:
        return dotColour(0.70, 0.22, 0.17);
    case DiffStatus::same:
    case DiffStatus::unknown:
        break;
    }
    return QColor(Qt::transparent);
}

double DiffDot::symbolSize(DiffStatus status)
{
    // The filled circle is drawn smaller than the arrows, plus and minus.
    return status == DiffStatus::differs ? 5.5 : 8.0;
}

QString DiffDot::description(DiffStatus status)
{
    // Stands for the unknown status too, whose case just breaks. The literals are the lookup keys
    // for translation, so changing one here loses its translations.
    const char* text = "알 수 없다";
    switch (status) {
    case DiffStatus::same:
        text = "같음";
        break;
    case DiffStatus::localNewer:
        text = "로컬이 최신 — 올려야 한다";
        break;
    case DiffStatus::remoteNewer:
        text = "원격이 최신 — 받아야 한다";
        break;
    case DiffStatus::differs:
        text = "다르다 (어느 쪽이 최신인지는 알 수 없다)";
        break;
    case DiffStatus::onlyLocal:
        text = "로컬에만 있다";
        break;
    case DiffStatus::onlyRemote:
        text = "원격에만 있다";
        break;
    case DiffStatus::unknown:
        break;
    }
    return QCoreApplication::translate("Tavik", text);
}

void DiffDot::paint(QPainter& painter, const QRectF& box, DiffStatus status)
{
    const QString name = symbolName(status);
    // Statuses without a symbol stop here, so their transparent colour is not used for drawing.
    if (name.isEmpty())
        return;
    const double size = symbolSize(status);
    // In a box 11 wide and 20 high, a symbol of size 8 starts at (1.5, 6).
    const QRectF symbol(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    SystemSymbol::paint(painter, name, symbol, color(status));
}

QSize DiffDot::sizeHint() const
{
    // The unknown status takes the larger size, 8, so the hint is 11 by 8 whatever the current
    // status is, and a change of status needs no new layout.
    return QSize(int(boxWidth), int(std::ceil(symbolSize(DiffStatus::unknown))));
}

void DiffDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_status);
}

} // namespace tavik
