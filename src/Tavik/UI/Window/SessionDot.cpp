/*
 * Draws one session's dot on the rail and turns presses and drags on it into calls of the rail.
 * configure() gives it its index, its activity and its label, and moveToSlot() its place; what the
 * session itself reports arrives by signals that run refresh(). paintEvent() reads the session
 * anew each time. The name balloon is a child of the window instead of the dot, is made at the
 * first hover and then kept, and m_isHovered decides whether it hides when its animation ends.
 */
#include "Tavik/UI/Window/SessionDot.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Widgets/FadingShadowEffect.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlainToolTip.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Window/SessionRail.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

// The five-pointed star of a production site.
QPainterPath starPath(QPointF centre, double radius)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? radius : radius * 0.45;
        // Steps of 36 degrees from −90, which points up because y grows downwards: point 0 is the
        // top tip, point 1 a notch at −54.
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p = centre + QPointF(r * std::cos(angle), r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

} // namespace

SessionDot::SessionDot(AppState& state, SessionRail& rail, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), m_state(state), m_rail(rail), m_session(std::move(session))
{
    setObjectName(QStringLiteral("sessionDot"));
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    m_sizeAnimation.setTargetObject(this);
    m_sizeAnimation.setPropertyName("shownDiameter");
    m_sizeAnimation.setDuration(120);
    m_sizeAnimation.setEasingCurve(QEasingCurve::OutCubic);
    m_moveAnimation.setTargetObject(this);
    m_moveAnimation.setPropertyName("pos");
    m_moveAnimation.setDuration(160);
    m_moveAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // Each tick adds 360 × 16 / 900 = 6.4 degrees; as the step is taken from the interval, another
    // interval keeps the speed of the turn.
    m_spin.setInterval(16);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // One turn every 0.9 s.
        m_arcAngle = std::fmod(m_arcAngle + 360.0 * m_spin.interval() / 900.0, 360.0);
        update();
    });
    connect(m_session.get(), &Session::stateChanged, this, &SessionDot::refresh);
    connect(m_session.get(), &Session::siteChanged, this, &SessionDot::refresh);
    connect(m_session->terminal().get(), &TerminalModel::isRunningChanged, this, &SessionDot::refresh);
    connect(&m_state, &AppState::waitingQuestionsChanged, this, &SessionDot::refresh);
    connect(&Typography::shared(), &Typography::scaleChanged, this, qOverload<>(&QWidget::update));
}

SessionDot::~SessionDot()
{
    // The balloon's parent is the window, so it would outlive the dot while its animation handlers
    // still use the dot. If the window has gone first, the QPointer is null and delete does
    // nothing.
    delete m_balloon.data();
}

void SessionDot::configure(int index, bool isActive, std::optional<QString> siblingLabel)
{
    m_index = index;
    const bool changed = m_isActive != isActive;
    m_isActive = isActive;
    m_siblingLabel = std::move(siblingLabel);
    // The first call sets the size outright, so a new dot does not grow into place. Later a change
    // of activity animates from the size on screen; a call without a change leaves a running
    // animation to reach its end.
    if (m_configured && changed) {
        m_sizeAnimation.stop();
        m_sizeAnimation.setStartValue(m_shownDiameter);
        m_sizeAnimation.setEndValue(discDiameter());
        m_sizeAnimation.start();
    } else if (m_sizeAnimation.state() != QAbstractAnimation::Running) {
        m_shownDiameter = discDiameter();
    }
    m_configured = true;
    refresh();
}

void SessionDot::setShownDiameter(double diameter)
{
    m_shownDiameter = diameter;
    update();
}

void SessionDot::moveToSlot(const QRect& slot, bool animated)
{
    // The widget is taller than its slot by the overhang on both sides, since painting is clipped
    // to the widget's bounds. Just the position is animated; the size applies at once.
    const QRect frame = slot.adjusted(0, -overhang, 0, overhang);
    resize(frame.size());
    if (!animated || !m_placed) {
        // A new row appears in its place; the dragged one follows the pointer.
        m_moveAnimation.stop();
        move(frame.topLeft());
        m_placed = true;
        return;
    }
    // A move already on its way there is left alone, as starting it again with each call would
    // keep putting off the arrival.
    const bool heading = m_moveAnimation.state() == QAbstractAnimation::Running &&
                         m_moveAnimation.endValue().toPoint() == frame.topLeft();
    if (heading)
        return;
    m_moveAnimation.stop();
    if (pos() == frame.topLeft())
        return;
    m_moveAnimation.setStartValue(pos());
    m_moveAnimation.setEndValue(frame.topLeft());
    m_moveAnimation.start();
}

std::optional<int> SessionDot::shortcutNumber() const
{
    return m_index < 9 ? std::optional(m_index + 1) : std::nullopt;
}

int SessionDot::stackHeight() const
{
    return m_session->state().isConnecting() ? arcSize : int(discDiameter());
}

bool SessionDot::questionWaits() const
{
    return m_state.hasWaitingQuestion(*m_session);
}

QString SessionDot::balloonSubtitle() const
{
    // A waiting question hides a failure message, and a failure message hides the risk level's
    // title.
    if (questionWaits())
        return localized("질문이 기다리고 있습니다 — 누르면 봅니다");
    const ConnectionState& state = m_session->state();
    return state.isFailed() ? state.message() : title(m_session->settings().risk);
}

QString SessionDot::helpText() const
{
    QString text = m_session->site().name + QStringLiteral(" · ") + balloonSubtitle();
    if (const auto number = shortcutNumber()) {
        const QKeySequence chord = MenuChord{Qt::Key_0 + *number, MenuChord::command}.sequence();
        text += QStringLiteral(" (") + chord.toString(QKeySequence::NativeText) + QLatin1Char(')');
    }
    return text;
}

void SessionDot::refresh()
{
    // Site names and failure messages are outside text.
    setToolTip(PlainToolTip::text(helpText()));
    if (m_session->state().isConnecting()) {
        // refresh() runs for several signals; starting a spin that already turns would throw the
        // arc back to the top.
        if (!m_spin.isActive()) {
            // Each showing starts a new spin.
            m_arcAngle = 0;
            m_spin.start();
        }
    } else {
        m_spin.stop();
    }
    // Once the pointer has left, no update is needed, since showBalloon() sets the texts at the
    // next hover. The label is found by the object name given there, so both places must agree.
    if (m_balloon && m_isHovered)
        m_balloon->findChild<QLabel*>(QStringLiteral("balloonSubtitle"))->setText(balloonSubtitle());
    update();
}

QMenu* SessionDot::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The actions hold a QPointer and a weak_ptr, so an open menu does not keep the session alive,
    // and reconnecting does nothing once the state or the session has gone.
    const QPointer<AppState> state(&m_state);
    const std::weak_ptr<Session> weak = m_session;
    if (!m_session->terminal()->isRunning() && !m_session->state().isConnecting()) {
        menu->addAction(localized("재연결하기"), menu, [state, weak] {
            if (auto session = weak.lock(); session && state)
                state->reconnect(session);
        });
    }
    const QUuid id = m_session->id();
    menu->addAction(localized("닫기"), menu, [state, id] {
        if (state)
            state->sessions().close(id);
    });
    return menu;
}

void SessionDot::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to live on after this function and delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void SessionDot::enterEvent(QEnterEvent*)
{
    // Set before the call, because the animation's finished handler reads it to tell a fade in
    // from a fade out.
    m_isHovered = true;
    showBalloon(true);
}

void SessionDot::leaveEvent(QEvent*)
{
    m_isHovered = false;
    showBalloon(false);
}

void SessionDot::showBalloon(bool shown)
{
    constexpr int slide = 8;      // points it travels in from the leading edge
    constexpr int shadowRoom = 6; // around the body, for its shadow
    if (!shown && !m_balloon)
        return;
    // A child is clipped to its parent, so the balloon hangs on the window to be able to reach
    // beyond the rail.
    QWidget* host = window();
    if (!m_balloon) {
        // The outer layer fades and slides; the body inside carries the look and the shadow.
        auto* balloon = new QWidget(host);
        balloon->setObjectName(QStringLiteral("nameBalloon"));
        balloon->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* outer = new QVBoxLayout(balloon);
        outer->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
        auto* body = new QWidget(balloon);
        body->setObjectName(QStringLiteral("nameBalloonBody"));
        body->setStyleSheet(
            QStringLiteral("#nameBalloonBody { background: %1; border: 0.5px solid %2; border-radius: 7px; }")
                .arg(PlatformColors::windowBackground().name(QColor::HexArgb),
                     PlatformColors::withOpacity(PlatformColors::primary(), 0.08).name(QColor::HexArgb)));
        outer->addWidget(body);
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(9, 6, 9, 6);
        column->setSpacing(1);
        auto* titleLabel = new PlainLabel(QString(), body);
        titleLabel->setObjectName(QStringLiteral("balloonTitle"));
        QFont titleFont = titleLabel->font();
        titleFont = Typography::sized(titleFont, 12);
        titleFont.setWeight(QFont::DemiBold);
        titleLabel->setFont(titleFont);
        auto* subtitleLabel = new PlainLabel(QString(), body);
        subtitleLabel->setObjectName(QStringLiteral("balloonSubtitle"));
        subtitleLabel->setFont(Typography::sized(subtitleLabel->font(), 10));
        subtitleLabel->setStyleSheet(
            QStringLiteral("color: %1;").arg(PlatformColors::secondary().name(QColor::HexArgb)));
        column->addWidget(titleLabel);
        column->addWidget(subtitleLabel);
        // The body's one effect fades it and its shadow together: effects nested do not paint.
        auto* fade = new FadingShadowEffect(body);
        fade->setColor(QColor(0, 0, 0, int(0.28 * 255)));
        fade->setBlurRadius(12);
        fade->setOffset(0, 2);
        fade->setOpacity(0);
        body->setGraphicsEffect(fade);
        auto* animation = new QVariantAnimation(balloon);
        animation->setDuration(100);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation, &QVariantAnimation::valueChanged, balloon,
                [this, balloon, fade](const QVariant& value) {
                    const double v = value.toDouble();
                    fade->setOpacity(v);
                    // The slide follows the fade: at v = 0.5 the balloon stands 8 × 0.5 = 4 points
                    // left of m_balloonPlace, at 1 right on it. The place is read at each step, so
                    // the same animation serves later showings too.
                    balloon->move(m_balloonPlace - QPoint(int(std::round(slide * (1 - v))), 0));
                });
        connect(animation, &QVariantAnimation::finished, balloon, [this, balloon] {
            if (!m_isHovered)
                balloon->hide();
        });
        m_balloon = balloon;
        m_balloonAnimation = animation;
    }
    const auto* fade = static_cast<const FadingShadowEffect*>(
        m_balloon->findChild<QWidget*>(QStringLiteral("nameBalloonBody"))->graphicsEffect());
    m_balloonAnimation->stop();
    // From the present opacity, so leaving halfway through the fade in goes back from there
    // instead of flashing to full.
    m_balloonAnimation->setStartValue(fade->opacity());
    m_balloonAnimation->setEndValue(shown ? 1.0 : 0.0);
    if (shown) {
        // Texts first, then the size, then the place: the place is centred by the height, and the
        // height depends on the texts.
        m_balloon->findChild<QLabel*>(QStringLiteral("balloonTitle"))->setText(m_session->site().name);
        m_balloon->findChild<QLabel*>(QStringLiteral("balloonSubtitle"))->setText(balloonSubtitle());
        m_balloon->adjustSize();
        // Beyond the rail, over the workspace: the body 46 points right of the dot's leading edge.
        const QPoint leading = mapTo(host, QPoint(0, height() / 2));
        m_balloonPlace = QPoint(leading.x() + 46 - shadowRoom, leading.y() - m_balloon->height() / 2);
        m_balloon->show();
        m_balloon->raise();
    }
    m_balloonAnimation->start();
}

void SessionDot::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt = event->position();
    m_isDragging = false;
}

void SessionDot::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking is on, so moves arrive without any button down; those have no press to
    // measure from.
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    // Measured in the dot's own coordinates, which move with a reorder: use the rail's instead.
    const QPointF here = mapTo(parentWidget(), event->position());
    // The press point is converted at the first move and kept in m_pressStart. Converted anew
    // later, it would shift along with a dot that the reorder has moved, and the distance would be
    // wrong.
    const QPointF pressed = m_pressStart.value_or(mapTo(parentWidget(), *m_pressAt));
    if (!m_pressStart)
        m_pressStart = pressed;
    const QPointF delta = here - pressed;
    // The threshold counts until the drag begins. After that, coming back near the press point
    // still reports to the rail, and the release ends a drag instead of making a click.
    if (!m_isDragging && std::hypot(delta.x(), delta.y()) < SessionRail::dragStartDistance)
        return;
    m_isDragging = true;
    m_rail.dragChanged(m_session, m_index, delta.y());
}

void SessionDot::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press is forgotten before the rail is called, so the flag is copied first to choose
    // between ending the drag and a click.
    const bool dragged = m_isDragging;
    m_pressAt.reset();
    m_pressStart.reset();
    m_isDragging = false;
    if (dragged)
        m_rail.dragEnded();
    else
        m_rail.clicked(m_index);
}

void SessionDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double diameter = m_shownDiameter;
    // 0 for an inactive dot, 1 for the active one, in between while it grows or shrinks.
    const double grown = std::clamp((diameter - 20) / 4, 0.0, 1.0);
    const QRectF disc(centre - QPointF(diameter / 2, diameter / 2), QSizeF(diameter, diameter));
    const ConnectionState& state = m_session->state();
    const bool production = m_session->settings().risk == RiskLevel::production;
    const QColor fill = color(m_session->settings().rawColor);

    painter.setPen(Qt::NoPen);
    painter.setOpacity(state.isFailed() ? 0.45 : 1.0);
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    // A failed session's disc alone is faded; the ring, label and marks that follow are painted at
    // full strength.
    painter.setOpacity(1.0);
    if (production) {
        // Drawn inside the disc: with grown at 0.5 the ring is 2.75 wide and inset by 1.375, so
        // its outer edge meets that of the disc.
        const double ring = 2.5 + 0.5 * grown;
        painter.setPen(QPen(QColor::fromRgbF(0.7f, 0.22f, 0.17f), ring));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    }
    if (m_siblingLabel) {
        QFont font = Typography::shared().font(11 + 2 * grown);
        font.setWeight(QFont::Black);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(disc, Qt::AlignCenter, *m_siblingLabel);
    } else if (production) {
        const double size = Typography::shared().fontSize(9) * 0.78;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPath(starPath(centre, size / 2));
    }
    if (state.isConnecting()) {
        // The box is 2 less than arcSize because the 2-point pen adds 1 on each side, so the arc
        // fills arcSize exactly.
        const QRectF arc(centre - QPointF(arcSize / 2.0 - 1, arcSize / 2.0 - 1),
                         QSizeF(arcSize - 2, arcSize - 2));
        QPen pen(QColor(255, 255, 255, int(0.85 * 255)), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // drawArc() counts in sixteenths of a degree, anticlockwise from three o'clock. At
        // m_arcAngle 0 the arc starts at 90, the top, and the negative span carries it to the
        // right-hand side; a growing angle moves the start clockwise.
        painter.setBrush(Qt::NoBrush);
        // A quarter of the circle, turning clockwise.
        painter.drawArc(arc, int((90 - m_arcAngle) * 16), -90 * 16);
    }
    if (state.isFailed()) {
        const double size = Typography::shared().fontSize(10);
        // The badge reaches 5 points past the disc's right and lower edges at any text scale: with
        // size 10 its centre is on the corner of the disc's box, with size 14 it is 2 further in.
        const QPointF badgeCentre = disc.bottomRight() + QPointF(5 - size / 2, 5 - size / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(badgeCentre, size / 2, size / 2);
        painter.setBrush(PlatformColors::systemRed());
        painter.drawEllipse(badgeCentre, size / 2 - 1, size / 2 - 1);
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(badgeCentre + QPointF(0, -size * 0.22), badgeCentre + QPointF(0, size * 0.06));
        painter.drawPoint(badgeCentre + QPointF(0, size * 0.24));
    }
    if (questionWaits()) {
        // A question of this session waits to be seen: a mark at the disc's top trailing edge, where
        // no other mark sits.
        const double size = Typography::shared().fontSize(10);
        // Mirrors the failure badge upwards: the mark reaches 5 points past the top and right
        // edges at any size, and both can show at once.
        const QPointF markCentre = disc.topRight() + QPointF(5 - size / 2, size / 2 - 5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(markCentre, size / 2, size / 2);
        painter.setBrush(PlatformColors::accent());
        painter.drawEllipse(markCentre, size / 2 - 1, size / 2 - 1);
        QFont font = Typography::shared().font(8);
        font.setWeight(QFont::Black);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(markCentre - QPointF(size / 2, size / 2), QSizeF(size, size)),
                         Qt::AlignCenter, QStringLiteral("?"));
    }
    if (m_isActive) {
        // The bar 13 points left of the stack's leading edge; this lies at the rail's own edge, where
        // it stays (the dot cannot draw beyond the rail).
        const double stackLeft = centre.x() - std::max(diameter, double(stackHeight())) / 2;
        // With the centre at 22 and a diameter of 24, the stack begins at 10, and 10 − 13 would be
        // −3, outside the widget; the bar then starts at 0.
        const QRectF bar(std::max(0.0, stackLeft - 13), centre.y() - 11, 3, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(bar, 1.5, 1.5);
    }
}

} // namespace tavik
