#pragma once

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;

namespace tavik {

class AppState;
class Session;
class SessionDot;
class VisualEffectBackground;

// The narrow strip of open sessions, one dot each in the session manager's order: a click
// activates a session, a vertical drag reorders, the context menu reconnects or closes. Sessions of
// the same site carry letters in rail order.
class SessionRail : public QWidget {
    Q_OBJECT

public:
    static constexpr int railWidth = 44;
    static constexpr int topPadding = 14;
    static constexpr int spacing = 10;
    static constexpr double slotPitch = 30;
    static constexpr double dragStartDistance = 6;

    explicit SessionRail(AppState& state, QWidget* parent = nullptr);
    ~SessionRail() override;

    // "A" … "Z" for 0 … 25, then the decimal number n + 1.
    static QString letter(int n);
    // Letters of the sessions whose site has two or more open sessions, in rail order.
    QHash<QUuid, QString> siblingLabels() const;

    // The reorder drag of the dot at `index`: one change with the whole vertical translation.
    void dragChanged(const std::shared_ptr<Session>& session, int index, double dy);
    void dragEnded();
    // A click on the dot at `index`.
    void clicked(int index);

    SessionDot* dot(const QUuid& sessionID) const;
    QList<SessionDot*> dots() const;
    const std::optional<QUuid>& draggingID() const { return m_draggingID; }
    double dragOffset() const { return m_dragOffset; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();
    void revealActive();

    AppState& m_state;
    VisualEffectBackground* m_background = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr; // holds the dots; as tall as they need
    std::optional<QUuid> m_revealedID;
    QHash<QUuid, QRect> m_slots; // each row's place in the content
    QHash<QUuid, SessionDot*> m_dots;
    std::optional<QUuid> m_draggingID;
    double m_dragOffset = 0;
    std::optional<int> m_dragStartIndex;
};

} // namespace tavik
