#pragma once

#include <QPointF>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;

namespace tavik {

class AppState;
class Session;
class SessionRail;

// One session in the rail: a disc in the site's colour, a ring for production, the sibling letter
// or the production star, a turning arc while connecting, a badge when failed, a mark while a
// question of the session waits to be seen, a bar when active and a balloon with the site's name
// while the pointer rests on it.
class SessionDot : public QWidget {
    Q_OBJECT
    // The disc as drawn: it grows and shrinks smoothly when the session becomes or stops being active.
    Q_PROPERTY(double shownDiameter READ shownDiameter WRITE setShownDiameter)

public:
    static constexpr int arcSize = 28;
    // Room above and below the stack for a disc still growing into its slot.
    static constexpr int overhang = 2;

    SessionDot(AppState& state, SessionRail& rail, std::shared_ptr<Session> session, QWidget* parent);
    ~SessionDot() override;

    const std::shared_ptr<Session>& session() const { return m_session; }
    void configure(int index, bool isActive, std::optional<QString> siblingLabel);

    int index() const { return m_index; }
    bool isActive() const { return m_isActive; }
    std::optional<int> shortcutNumber() const;
    const std::optional<QString>& siblingLabel() const { return m_siblingLabel; }
    double discDiameter() const { return m_isActive ? 24 : 20; }
    double shownDiameter() const { return m_shownDiameter; }
    void setShownDiameter(double diameter);
    const QPropertyAnimation& sizeAnimation() const { return m_sizeAnimation; }
    // Places the dot's stack at `slot` of the rail; rows that were already placed glide there.
    void moveToSlot(const QRect& slot, bool animated);
    const QPropertyAnimation& moveAnimation() const { return m_moveAnimation; }
    // The height of the dot's stack: the disc, or the arc while connecting.
    int stackHeight() const;
    QString helpText() const;
    QString balloonSubtitle() const;
    // A question of the session waits to be seen: the dot carries a mark.
    bool questionWaits() const;
    bool isHovered() const { return m_isHovered; }
    QWidget* balloon() const { return m_balloon.data(); }
    // Fades and slides the balloon in from the leading edge, and out again.
    const QVariantAnimation* balloonAnimation() const { return m_balloonAnimation.data(); }
    double arcAngle() const { return m_arcAngle; }

    // Built afresh for each right click.
    QMenu* makeContextMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void showBalloon(bool shown);

    AppState& m_state;
    SessionRail& m_rail;
    std::shared_ptr<Session> m_session;
    int m_index = 0;
    bool m_isActive = false;
    std::optional<QString> m_siblingLabel;
    bool m_isHovered = false;
    std::optional<QPointF> m_pressAt;
    std::optional<QPointF> m_pressStart; // in the rail's coordinates
    bool m_isDragging = false;
    QPointer<QWidget> m_balloon;
    QPointer<QVariantAnimation> m_balloonAnimation;
    QPoint m_balloonPlace;
    double m_shownDiameter = 20;
    bool m_configured = false;
    bool m_placed = false;
    QPropertyAnimation m_sizeAnimation;
    QPropertyAnimation m_moveAnimation;
    QTimer m_spin;
    double m_arcAngle = 0;
};

} // namespace tavik
