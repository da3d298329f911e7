/*
 * Draws symbols by name from outlines laid out in a box of 16 by 16 units. SystemSymbol::icon()
 * takes the desktop theme's icon where the name has a counterpart there, and otherwise renders the
 * outline in grey at three sizes. SystemSymbol::paint() is the common way to the screen: it
 * fetches the outline, scales it to the target box, then either fills it or strokes it on the
 * pixel grid, depending on the name. An outline therefore has to suit its mode: closed areas for a
 * filled name, where overlaps become holes, and bare lines for a stroked one.
 */
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

// An arrow pointing "right", "left", "up" or "down" inside a box.
QPainterPath arrow(const QString& direction, const QRectF& box)
{
    // Drawn pointing right in the 16-unit box; the other directions are turns of this one shape.
    QPainterPath path;
    path.moveTo(2, 8);
    path.lineTo(14, 8);
    path.moveTo(9, 3);
    path.lineTo(14, 8);
    path.lineTo(9, 13);
    QTransform turn;
    // Transform steps apply to a point in the reverse order of the calls: the centre (8, 8) goes
    // to the origin, the turn happens there, and the centre goes back. For "up" the tip (14, 8)
    // becomes (6, 0), then (0, -6), then (8, 2), the top of the box since y grows downwards. A
    // direction not named here stays pointing right.
    turn.translate(8, 8);
    if (direction == QLatin1String("left"))
        turn.rotate(180);
    else if (direction == QLatin1String("up"))
        turn.rotate(-90);
    else if (direction == QLatin1String("down"))
        turn.rotate(90);
    turn.translate(-8, -8);
    QTransform place;
    place.translate(box.x(), box.y());
    place.scale(box.width() / 16, box.height() / 16);
    // In a product of transforms the left one applies first, so the arrow is turned in its own 16
    // units before it is scaled into the box.
    return (turn * place).map(path);
}

QPainterPath folder()
{
    QPainterPath path;
    path.moveTo(1.5, 3.5);
    path.lineTo(6, 3.5);
    path.lineTo(7.5, 5);
    path.lineTo(14.5, 5);
    path.lineTo(14.5, 13);
    path.lineTo(1.5, 13);
    path.closeSubpath();
    return path;
}

QPainterPath document(QPointF offset)
{
    QPainterPath path;
    path.moveTo(3.5, 1.5);
    path.lineTo(10, 1.5);
    path.lineTo(12.5, 4);
    path.lineTo(12.5, 14.5);
    path.lineTo(3.5, 14.5);
    path.closeSubpath();
    return path.translated(offset);
}

QPainterPath key(QPointF offset)
{
    // Built of closed shapes rather than lines, so that it can be filled as well as stroked. It
    // covers 1 to 14.5 across and 4.5 to 10.5 down, which callers rely on when they shift or
    // shrink it.
    QPainterPath path;
    path.addEllipse(QRectF(1, 4.5, 6, 6));
    path.addRect(QRectF(6.5, 6.75, 8, 1.5));
    path.addRect(QRectF(12, 8, 1.5, 2.5));
    path.addRect(QRectF(9.5, 8, 1.5, 2));
    return path.translated(offset);
}

QPainterPath shield()
{
    QPainterPath path;
    path.moveTo(8, 1);
    path.lineTo(14, 3.5);
    path.cubicTo(14, 9.5, 11.5, 13, 8, 15);
    path.cubicTo(4.5, 13, 2, 9.5, 2, 3.5);
    path.closeSubpath();
    return path;
}

// Most of a circle run clockwise, its head at the top pointing on round.
QPainterPath turningArrow()
{
    const QRectF circle(2, 2.5, 12, 12);
    // Angles as the path counts them: counter-clockwise from three o'clock; the run ends at `end`.
    constexpr double end = 115;
    // The run starts at 415 degrees, the same point as 55, and goes back 300 to 115, which leaves
    // a gap of 60 degrees at the top for the head.
    constexpr double run = 300;
    QPainterPath path;
    // Moves to the arc's start first, since arcTo() would otherwise join it to the path's origin
    // with a straight line.
    path.arcMoveTo(circle, end + run);
    path.arcTo(circle, end + run, -run);
    // The head: along the run's direction at its end, two wings behind the tip.
    const double radians = end * 3.14159265358979323846 / 180;
    // With y growing downwards, the clockwise direction at angle a is (sin a, cos a). At 115
    // degrees that is about (0.91, -0.42), to the right and slightly up; `side` is the same vector
    // turned by a right angle.
    const QPointF ahead(std::sin(radians), std::cos(radians));
    const QPointF side(-ahead.y(), ahead.x());
    const QPointF tip = path.currentPosition() + 1.5 * ahead;
    path.moveTo(tip - 3.5 * ahead + 3 * side);
    path.lineTo(tip);
    path.lineTo(tip - 3.5 * ahead - 3 * side);
    return path;
}

// The outline of a symbol in a 16 × 16 box.
QPainterPath outline(const QString& name)
{
    // Names are compared exactly, except for the circled arrows, which are matched by their
    // beginning and end. Whether the result is filled or stroked is decided later by isFilled().
    QPainterPath path;
    if (name == QLatin1String("server.rack")) {
        // The rows start at 1.5, 6 and 10.5 and are 3.5 high, which leaves a gap of one unit
        // between them.
        for (int row = 0; row < 3; ++row) {
            path.addRoundedRect(QRectF(1.5, 1.5 + row * 4.5, 13, 3.5), 1, 1);
        }
    } else if (name == QLatin1String("bolt.horizontal.circle")) {
        path.addEllipse(QRectF(1, 1, 14, 14));
        QPainterPath bolt;
        bolt.moveTo(4, 9);
        bolt.lineTo(7.5, 5);
        bolt.lineTo(8, 7.5);
        bolt.lineTo(12, 7);
        bolt.lineTo(8.5, 11);
        bolt.lineTo(8, 8.5);
        bolt.closeSubpath();
        path.addPath(bolt);
    } else if (name == QLatin1String("pin.fill")) {
        path.addEllipse(QRectF(4, 1, 8, 8));
        path.addRect(QRectF(7.25, 8, 1.5, 7));
    } else if (name == QLatin1String("magnifyingglass")) {
        path.addEllipse(QRectF(1.5, 1.5, 9, 9));
        path.moveTo(9.5, 9.5);
        path.lineTo(14.5, 14.5);
    } else if (name == QLatin1String("heart.fill")) {
        // The left half runs from the tip up to the notch at (8, 4), the right half mirrors it
        // about x = 8 and ends on the tip again, so the area is closed.
        path.moveTo(8, 14.5);
        path.cubicTo(0, 9, 0.5, 2, 4.5, 2);
        path.cubicTo(6.5, 2, 8, 4, 8, 4);
        path.cubicTo(8, 4, 9.5, 2, 11.5, 2);
        path.cubicTo(15.5, 2, 16, 9, 8, 14.5);
    } else if (name == QLatin1String("arrow.right") || name == QLatin1String("arrow.left") ||
               name == QLatin1String("arrow.up") || name == QLatin1String("arrow.down")) {
        // Dropping the six characters of "arrow." leaves the direction.
        path = arrow(name.mid(6), QRectF(0, 0, 16, 16));
    } else if (name.startsWith(QLatin1String("arrow.")) && name.endsWith(QLatin1String(".circle"))) {
        path.addEllipse(QRectF(1, 1, 14, 14));
        // 13 is the length of "arrow." and ".circle" together: "arrow.down.circle" has 17
        // characters, so 4 are taken from the sixth on, "down". The smaller box keeps the arrow
        // clear of the ring, its shaft running from 4.625 to 11.375.
        path.addPath(arrow(name.mid(6, name.size() - 13), QRectF(3.5, 3.5, 9, 9)));
    } else if (name == QLatin1String("plus")) {
        path.moveTo(8, 2);
        path.lineTo(8, 14);
        path.moveTo(2, 8);
        path.lineTo(14, 8);
    } else if (name == QLatin1String("minus")) {
        path.moveTo(2, 8);
        path.lineTo(14, 8);
    } else if (name == QLatin1String("minus.circle")) {
        path.addEllipse(QRectF(1.5, 1.5, 13, 13));
        path.moveTo(4.5, 8);
        path.lineTo(11.5, 8);
    } else if (name == QLatin1String("equal")) {
        path.moveTo(3, 6);
        path.lineTo(13, 6);
        path.moveTo(3, 10);
        path.lineTo(13, 10);
    } else if (name == QLatin1String("circle.fill")) {
        path.addEllipse(QRectF(2, 2, 12, 12));
    } else if (name == QLatin1String("chevron.right")) {
        path.moveTo(6, 3);
        path.lineTo(11, 8);
        path.lineTo(6, 13);
    } else if (name == QLatin1String("chevron.down")) {
        path.moveTo(3, 6);
        path.lineTo(8, 11);
        path.lineTo(13, 6);
    } else if (name == QLatin1String("folder") || name == QLatin1String("folder.fill")) {
        path = folder();
    } else if (name == QLatin1String("folder.badge.plus")) {
        path = folder();
        path.moveTo(12, 8.5);
        path.lineTo(12, 15.5);
        path.moveTo(8.5, 12);
        path.lineTo(15.5, 12);
    } else if (name == QLatin1String("doc")) {
        path = document(QPointF(0, 0));
    } else if (name == QLatin1String("doc.on.doc")) {
        // The two sheets are shifted by the same amount in opposite directions, which keeps the
        // pair centred. They are stroked, so the lines of both show where they overlap.
        path = document(QPointF(-1.5, -1.5));
        path.addPath(document(QPointF(1.5, 1.5)));
    } else if (name == QLatin1String("triangle.fill")) {
        path.moveTo(8, 1.5);
        path.lineTo(15, 14);
        path.lineTo(1, 14);
        path.closeSubpath();
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        path.moveTo(8, 1.5);
        path.lineTo(15, 14);
        path.lineTo(1, 14);
        path.closeSubpath();
        // The bar and the dot lie inside the triangle, and an area covered twice stays clear under
        // the odd-even rule, so the sign shows as holes in the filled shape.
        path.addRect(QRectF(7.25, 5.5, 1.5, 5));
        path.addEllipse(QRectF(7.2, 11.2, 1.6, 1.6));
    } else if (name == QLatin1String("checkmark")) {
        path.moveTo(2.5, 8.5);
        path.lineTo(6.5, 12.5);
        path.lineTo(13.5, 3.5);
    } else if (name == QLatin1String("checkmark.circle.trianglebadge.exclamationmark")) {
        path.addEllipse(QRectF(1, 1, 11, 11));
        path.moveTo(3.5, 6.5);
        path.lineTo(5.5, 8.5);
        path.lineTo(9, 4);
        path.moveTo(12, 9);
        path.lineTo(15.5, 15);
        path.lineTo(8.5, 15);
        path.closeSubpath();
    } else if (name == QLatin1String("lock.fill") || name == QLatin1String("lock.slash")) {
        path.addRoundedRect(QRectF(3, 7, 10, 8), 1.5, 1.5);
        path.moveTo(5, 7);
        path.lineTo(5, 4.5);
        // The arc begins at the left middle of its rectangle, (5, 4.5), just where the line before
        // it ended, and goes clockwise over the top to (11, 4.5). If the rectangle is moved, the
        // lines beside it have to follow, or a connecting line appears.
        path.arcTo(QRectF(5, 1.5, 6, 6), 180, -180);
        path.lineTo(11, 7);
        if (name == QLatin1String("lock.slash")) {
            path.moveTo(1.5, 1.5);
            path.lineTo(14.5, 14.5);
        }
    } else if (name == QLatin1String("trash.circle")) {
        path.addEllipse(QRectF(1, 1, 14, 14));
        path.addRect(QRectF(5.5, 6, 5, 6));
        path.moveTo(4.5, 5);
        path.lineTo(11.5, 5);
    } else if (name == QLatin1String("internaldrive")) {
        path.addRoundedRect(QRectF(1.5, 5, 13, 6), 1.5, 1.5);
        path.addEllipse(QRectF(11, 7.5, 1.5, 1.5));
    } else if (name == QLatin1String("key.horizontal.fill")) {
        path = key(QPointF(0, 0));
    } else if (name == QLatin1String("questionmark.key.filled")) {
        // The key low in the box, a question mark above its bow.
        path = key(QPointF(0, 4));
        // This symbol is filled, and a bare line has no area to fill. The mark is therefore drawn
        // as a line first and turned into the outline of a 1.4 wide stroke.
        QPainterPath mark;
        mark.moveTo(2.5, 3);
        mark.arcTo(QRectF(2.5, 0.75, 4, 4), 180, -225);
        mark.lineTo(4.5, 5.5);
        // The very short line becomes a round dot through the pen's round caps.
        mark.moveTo(4.5, 7);
        mark.lineTo(4.5, 7.05);
        QPainterPathStroker pen;
        pen.setWidth(1.4);
        pen.setCapStyle(Qt::RoundCap);
        // simplified() merges parts of the stroke's outline that cross each other, which the
        // odd-even rule would otherwise leave as holes.
        path.addPath(pen.createStroke(mark).simplified());
    } else if (name == QLatin1String("desktopcomputer")) {
        // A monitor on its stand.
        path.addRoundedRect(QRectF(1.5, 2, 13, 9), 1, 1);
        path.moveTo(8, 11);
        path.lineTo(8, 13.5);
        path.moveTo(5, 14);
        path.lineTo(11, 14);
    } else if (name == QLatin1String("cylinder.split.1x2")) {
        // A drum of storage in two layers.
        path.addEllipse(QRectF(3, 1.5, 10, 3.5));
        // The sides start and end at the middle height of the ellipses, 1.5 + 1.75 = 3.25 and 11 +
        // 1.75 = 12.75, so that they meet the curves at their widest points. The positive sweep
        // from 180 degrees goes through the bottom, giving the front edge only.
        path.moveTo(3, 3.25);
        path.lineTo(3, 12.75);
        path.arcTo(QRectF(3, 11, 10, 3.5), 180, 180);
        path.lineTo(13, 3.25);
        path.moveTo(3, 8);
        path.arcTo(QRectF(3, 6.25, 10, 3.5), 180, 180);
    } else if (name == QLatin1String("macpro.gen3")) {
        // A tower with its vents.
        path.addRoundedRect(QRectF(4, 1.5, 8, 13), 1.5, 1.5);
        for (const double y : {4.0, 6.0, 8.0}) {
            path.moveTo(6, y);
            path.lineTo(10, y);
        }
        path.addEllipse(QRectF(7.25, 11, 1.5, 1.5));
    } else if (name == QLatin1String("xserve")) {
        // Two rack units with their mounting ears.
        path.addRect(QRectF(2.5, 4, 11, 3.5));
        path.addRect(QRectF(2.5, 8.5, 11, 3.5));
        path.moveTo(1, 4);
        path.lineTo(1, 12);
        path.moveTo(15, 4);
        path.lineTo(15, 12);
    } else if (name == QLatin1String("arrow.left.arrow.right.square")) {
        path.addRoundedRect(QRectF(1.5, 1.5, 13, 13), 2.5, 2.5);
        // The lower arrow is the upper one turned half round about the centre (8, 8), so a change
        // to one needs its counterpart in the other.
        path.moveTo(4.5, 6);
        path.lineTo(11.5, 6);
        path.moveTo(9.5, 4);
        path.lineTo(11.5, 6);
        path.lineTo(9.5, 8);
        path.moveTo(11.5, 10);
        path.lineTo(4.5, 10);
        path.moveTo(6.5, 8);
        path.lineTo(4.5, 10);
        path.lineTo(6.5, 12);
    } else if (name == QLatin1String("network")) {
        // A globe: the meridian and the equator.
        path.addEllipse(QRectF(1.5, 1.5, 13, 13));
        path.addEllipse(QRectF(5, 1.5, 6, 13));
        path.moveTo(1.5, 8);
        path.lineTo(14.5, 8);
    } else if (name == QLatin1String("lock.shield")) {
        path = shield();
        path.addRect(QRectF(5.75, 7.5, 4.5, 3.5));
        path.moveTo(6.75, 7.5);
        path.lineTo(6.75, 6.25);
        // The same construction as the larger lock's shackle: the arc starts at (6.75, 6.25),
        // where the line before it ends.
        path.arcTo(QRectF(6.75, 5, 2.5, 2.5), 180, -180);
        path.lineTo(9.25, 7.5);
    } else if (name == QLatin1String("cable.connector")) {
        // A plug with its pins, the cable going down.
        path.addRoundedRect(QRectF(4.5, 4, 7, 5), 1, 1);
        path.moveTo(6.5, 1.5);
        path.lineTo(6.5, 4);
        path.moveTo(9.5, 1.5);
        path.lineTo(9.5, 4);
        path.moveTo(8, 9);
        path.lineTo(8, 15);
    } else if (name == QLatin1String("cpu")) {
        // A chip with pins on every side.
        path.addRoundedRect(QRectF(4, 4, 8, 8), 1, 1);
        path.addRect(QRectF(6.25, 6.25, 3.5, 3.5));
        // Each pass adds one pin on every side at the same distance along it, three passes making
        // twelve pins.
        for (const double at : {5.5, 8.0, 10.5}) {
            path.moveTo(at, 1.5);
            path.lineTo(at, 4);
            path.moveTo(at, 12);
            path.lineTo(at, 14.5);
            path.moveTo(1.5, at);
            path.lineTo(4, at);
            path.moveTo(12, at);
            path.lineTo(14.5, at);
        }
    } else if (name == QLatin1String("person.badge.key")) {
        path.addEllipse(QRectF(3, 1, 6, 6));
        path.moveTo(1, 14.5);
        path.cubicTo(1, 9, 11, 9, 11, 14.5);
        // Shrinks the key and sets it at the lower right: its left edge at 1 lands on 7 + 0.55 =
        // 7.55, its right edge at 14.5 on about 14.98, still inside the box.
        QTransform badge;
        badge.translate(7, 8);
        badge.scale(0.55, 0.55);
        path.addPath(badge.map(key(QPointF(0, 0))));
    } else if (name == QLatin1String("key.horizontal")) {
        // The bow, the shaft and two bits.
        path.addEllipse(QRectF(1.5, 5, 6, 6));
        // Plain lines suffice here because this name is stroked, unlike the filled keys, which
        // need the closed shapes of key().
        path.moveTo(7.5, 8);
        path.lineTo(14.5, 8);
        path.lineTo(14.5, 10.5);
        path.moveTo(11.5, 8);
        path.lineTo(11.5, 10.5);
    } else if (name == QLatin1String("arrow.uturn.backward")) {
        // Back along the top, round on the right, in along the bottom.
        path.moveTo(5.5, 13.5);
        path.lineTo(10, 13.5);
        // From the bottom of the circle, (10, 13.5), counter-clockwise through the right to its
        // top, (10, 5.5), where the upper line sets out.
        path.arcTo(QRectF(6, 5.5, 8, 8), -90, 180);
        path.lineTo(2.5, 5.5);
        path.moveTo(5.5, 2.5);
        path.lineTo(2.5, 5.5);
        path.lineTo(5.5, 8.5);
    } else if (name == QLatin1String("arrow.clockwise")) {
        path = turningArrow();
    } else if (name == QLatin1String("arrow.down.to.line")) {
        path.moveTo(8, 1.5);
        path.lineTo(8, 11);
        path.moveTo(4, 7);
        path.lineTo(8, 11);
        path.lineTo(12, 7);
        path.moveTo(2.5, 14);
        path.lineTo(13.5, 14);
    } else if (name == QLatin1String("arrow.up.arrow.down")) {
        // The boxes reach past the symbol's edges, but the arrows do not: they are centred on x =
        // 5 and x = 11, and their heads span 0.625 to 9.375 and 6.625 to 15.375.
        path = arrow(QStringLiteral("up"), QRectF(-2, 0, 14, 16));
        path.addPath(arrow(QStringLiteral("down"), QRectF(4, 0, 14, 16)));
    } else if (name == QLatin1String("square.and.arrow.down")) {
        // An open box with an arrow going into it.
        path.moveTo(5.5, 6);
        path.lineTo(3, 6);
        path.lineTo(3, 14.5);
        path.lineTo(13, 14.5);
        path.lineTo(13, 6);
        path.lineTo(10.5, 6);
        // The arrow's shaft runs along x = 8 from about 1.4 to 9.6, through the gap left between
        // 5.5 and 10.5 in the box's upper edge.
        path.addPath(arrow(QStringLiteral("down"), QRectF(2.5, 0, 11, 11)));
    } else if (name == QLatin1String("tray.and.arrow.down")) {
        // A tray with its hollow, an arrow dropping into it.
        path.moveTo(1.5, 10);
        path.lineTo(5, 10);
        path.lineTo(6, 12);
        path.lineTo(10, 12);
        path.lineTo(11, 10);
        path.lineTo(14.5, 10);
        path.lineTo(14.5, 14.5);
        path.lineTo(1.5, 14.5);
        path.closeSubpath();
        path.addPath(arrow(QStringLiteral("down"), QRectF(3.5, 0, 9, 9)));
    } else if (name == QLatin1String("trash")) {
        path.moveTo(2.5, 4);
        path.lineTo(13.5, 4);
        path.moveTo(6, 4);
        path.lineTo(6, 2);
        path.lineTo(10, 2);
        path.lineTo(10, 4);
        path.moveTo(4, 4);
        path.lineTo(5, 14.5);
        path.lineTo(11, 14.5);
        path.lineTo(12, 4);
        path.moveTo(8, 6.5);
        path.lineTo(8, 12);
    } else if (name == QLatin1String("link")) {
        // Two chain links, crossing on the diagonal.
        path.addRoundedRect(QRectF(0.5, 5.75, 8.5, 4.5), 2.25, 2.25);
        // The links overlap by two units in the middle, from 7 to 9. They are laid out level and
        // turned together afterwards, which lifts the right end to the upper right.
        path.addRoundedRect(QRectF(7, 5.75, 8.5, 4.5), 2.25, 2.25);
        QTransform turn;
        turn.translate(8, 8);
        turn.rotate(-45);
        turn.translate(-8, -8);
        path = turn.map(path);
    } else if (name == QLatin1String("info.circle")) {
        path.addEllipse(QRectF(1, 1, 14, 14));
        path.moveTo(8, 7.5);
        path.lineTo(8, 11.5);
        // A stroke this short is its round cap: the dot of the "i".
        path.moveTo(8, 4.75);
        path.lineTo(8, 4.8);
    } else if (name == QLatin1String("paintpalette.fill")) {
        // The board with its paint wells and the thumb hole cut out.
        path.addEllipse(QRectF(1, 2, 14, 12));
        // The wells and the thumb hole must stay within the board and apart from each other: an
        // area covered by two shapes is clear, but one covered by three would be filled again.
        path.addEllipse(QRectF(3.5, 5, 2.5, 2.5));
        path.addEllipse(QRectF(6.75, 3.5, 2.5, 2.5));
        path.addEllipse(QRectF(10, 5, 2.5, 2.5));
        path.addEllipse(QRectF(5, 9.5, 3, 3));
    } else if (name == QLatin1String("lock.shield.fill")) {
        path = shield();
        // The lock cut out of it: the body and the shackle, which meet without overlapping.
        path.addRect(QRectF(5.5, 7.5, 5, 4));
        // Being cut out of a filled shape, the shackle has to be a closed band one unit wide: up
        // the outside, over the arc of radius 2, down, and back along the inside over the arc of
        // radius 1.
        path.moveTo(6, 7.5);
        path.lineTo(6, 6);
        path.arcTo(QRectF(6, 4, 4, 4), 180, -180);
        path.lineTo(10, 7.5);
        path.lineTo(9, 7.5);
        path.lineTo(9, 6);
        path.arcTo(QRectF(7, 5, 2, 2), 0, 180);
        path.lineTo(7, 7.5);
        path.closeSubpath();
    } else {
        // An unknown name still gives something visible, a plain circle.
        path.addEllipse(QRectF(3, 3, 10, 10));
    }
    return path;
}

// A thin stroke on a straight line that runs along a pixel row or column is laid on the middle of
// that row or column when its width is an odd number of pixels, and on a pixel edge when even, so
// that it shows in its full colour instead of smeared over two rows at part strength. `path` is in
// device pixels.
void alignToPixels(QPainterPath& path, double penPixels)
{
    // A pen of 1.6 pixels counts as one and gets the offset 0.5; one of 2.4 counts as two and gets
    // 0.
    const double offset = int(std::floor(penPixels)) % 2 == 1 ? 0.5 : 0.0;
    // Goes to the nearest allowed position: with the offset 0.5, 7.3 becomes 7.5 and 8.0 becomes
    // 8.5; with the offset 0, 7.3 becomes 7.
    const auto snap = [offset](double at) { return std::floor(at + 0.5 - offset) + offset; };
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPainterPath::Element to = path.elementAt(i);
        if (to.type != QPainterPath::LineToElement)
            continue;
        // Read anew on each pass, so it includes what the previous pass moved: at a corner the
        // level line sets y, and the upright line after it keeps that y and sets x.
        const QPainterPath::Element from = path.elementAt(i - 1);
        // The tolerance absorbs rounding from the mapping to device pixels. Slanted lines match
        // neither test and are not moved by their own pass.
        if (std::abs(to.y - from.y) < 1e-6) {
            const double y = snap(to.y);
            path.setElementPositionAt(i - 1, from.x, y);
            path.setElementPositionAt(i, to.x, y);
        } else if (std::abs(to.x - from.x) < 1e-6) {
            const double x = snap(to.x);
            path.setElementPositionAt(i - 1, x, from.y);
            path.setElementPositionAt(i, x, to.y);
        }
    }
}

QIcon drawn(const QString& name)
{
    QIcon icon;
    // Several sizes are supplied because QIcon scales a pixmap down when needed but not up. Each
    // is drawn afresh, so its lines are fitted to its own pixels.
    for (const int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        SystemSymbol::paint(painter, name, QRectF(0, 0, size, size), Qt::gray);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QString SystemSymbol::themeName(const QString& name)
{
    // Built once, on the first call. A name not listed gives an empty string, which icon() takes
    // as having no theme counterpart.
    static const QHash<QString, QString> names{
        {QStringLiteral("server.rack"), QStringLiteral("network-server")},
        {QStringLiteral("bolt.horizontal.circle"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("pin.fill"), QStringLiteral("view-pin")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("heart.fill"), QStringLiteral("emblem-favorite")},
        // The site icons.
        {QStringLiteral("desktopcomputer"), QStringLiteral("video-display")},
        {QStringLiteral("cylinder.split.1x2"), QStringLiteral("drive-multidisk")},
        {QStringLiteral("macpro.gen3"), QStringLiteral("computer")},
        {QStringLiteral("xserve"), QStringLiteral("network-server")},
        {QStringLiteral("arrow.left.arrow.right.square"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("network"), QStringLiteral("network-wired")},
        {QStringLiteral("lock.shield"), QStringLiteral("network-vpn")},
        {QStringLiteral("cable.connector"), QStringLiteral("modem")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
    };
    return names.value(name);
}

bool SystemSymbol::isFilled(const QString& name)
{
    // Finds the text anywhere in the name, so "questionmark.key.filled" counts as filled too.
    return name.contains(QLatin1String(".fill"));
}

void SystemSymbol::paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QTransform place;
    place.translate(box.x(), box.y());
    place.scale(box.width() / 16.0, box.height() / 16.0);
    QPainterPath path = place.map(outline(name));
    // The cut-out symbols depend on this rule; with the winding rule their holes could fill in.
    path.setFillRule(Qt::OddEvenFill);
    if (isFilled(name)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
        painter.restore();
        return;
    }
    // The stroke is laid out in device pixels: at least one pixel wide however small the symbol,
    // its straight lines on the pixel grid.
    const QTransform toDevice = painter.deviceTransform();
    // The determinant is the factor by which areas grow, so its root is the scale of a length: 2
    // on a device with a pixel ratio of 2, and 1 under a mere rotation.
    const double pixelsPerUnit = std::sqrt(std::abs(toDevice.determinant()));
    // The stroke is 1.6 units of the 16, measured on the shorter side. A box of 16 at a pixel
    // ratio of 2 gives 3.2 pixels; a box of 8 at ratio 1 gives 0.8, which is raised to 1 below.
    double penPixels = 1.6 * std::min(box.width(), box.height()) / 16.0 * pixelsPerUnit;
    // A transform that flattens everything to a line or point has no inverse, and its zero scale
    // must not be divided by; the path then stays as it is.
    if (pixelsPerUnit > 0 && toDevice.isInvertible()) {
        penPixels = std::max(penPixels, 1.0);
        QPainterPath onDevice = toDevice.map(path);
        alignToPixels(onDevice, penPixels);
        // Mapped back because the painter applies the same transform again when it draws; the
        // pen's width is divided by the scale for the same reason.
        path = toDevice.inverted().map(onDevice);
    }
    QPen pen(color, pixelsPerUnit > 0 ? penPixels / pixelsPerUnit : 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // drawPath() also fills with the current brush, so one left set by the caller has to be
    // cleared.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

QPixmap SystemSymbol::pixmap(const QString& name, const QColor& color, double pointSize,
                             qreal devicePixelRatio)
{
    // Rounded up so that the symbol is not cut off: 13 points at a ratio of 1.5 need 19.5 pixels
    // and get 20. At least one pixel is kept, since a painter cannot work on an empty pixmap.
    const int side = std::max(1, static_cast<int>(std::ceil(pointSize * devicePixelRatio)));
    QPixmap image(side, side);
    // Set before the painter starts, so that the painter's coordinates are points and the box
    // below is given in them.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, name, QRectF(0, 0, pointSize, pointSize), color);
    painter.end();
    return image;
}

QIcon SystemSymbol::icon(const QString& name)
{
    const QString theme = themeName(name);
    // The theme is asked first because a mapped name may still be absent from the theme in use;
    // the symbol is then drawn here.
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme)) {
        return QIcon::fromTheme(theme);
    }
    return drawn(name);
}

} // namespace tavik
