#include "Tavik/UI/Window/SessionRail.h"

#include "Tavik/App/AppState.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Window/SessionDot.h"
#include "Tavik/UI/Window/VisualEffectBackground.h"

#include <QScrollArea>

#include <cmath>

namespace tavik {

SessionRail::SessionRail(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("sessionRail"));
    setFixedWidth(railWidth);
    m_background = new VisualEffectBackground(VisualEffectBackground::Material::sidebar,
                                              VisualEffectBackground::Blending::behindWindow, this);
    // More dots than the window is tall: the strip scrolls with the wheel. It is too narrow for a
    // scroll bar, and the background shows through.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sessionRailScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("sessionRailContent"));
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);
    connect(&state.sessions(), &SessionManager::sessionsChanged, this, &SessionRail::rebuild);
    connect(&state.sessions(), &SessionManager::activeIDChanged, this, &SessionRail::rebuild);
    rebuild();
}

SessionRail::~SessionRail() = default;

QString SessionRail::letter(int n)
{
    if (n >= 0 && n < 26)
        return QString(QChar(char16_t(65 + n)));
    return QString::number(n + 1);
}

QHash<QUuid, QString> SessionRail::siblingLabels() const
{
    const auto& sessions = m_state.sessions().sessions();
    QHash<QUuid, int> counts;
    for (const auto& session : sessions)
        ++counts[session->site().id];
    QHash<QUuid, int> seen;
    QHash<QUuid, QString> labels;
    for (const auto& session : sessions) {
        const int n = seen[session->site().id]++;
        if (counts.value(session->site().id) >= 2)
            labels.insert(session->id(), letter(n));
    }
    return labels;
}

SessionDot* SessionRail::dot(const QUuid& sessionID) const
{
    return m_dots.value(sessionID);
}

QList<SessionDot*> SessionRail::dots() const
{
    QList<SessionDot*> ordered;
    for (const auto& session : m_state.sessions().sessions())
        if (SessionDot* d = m_dots.value(session->id()))
            ordered.append(d);
    return ordered;
}

void SessionRail::rebuild()
{
    const auto& sessions = m_state.sessions().sessions();
    // Rows follow their sessions: a row keeps its state when the order changes.
    QHash<QUuid, SessionDot*> kept;
    for (const auto& session : sessions) {
        SessionDot* d = m_dots.take(session->id());
        if (!d) {
            d = new SessionDot(m_state, *this, session, m_content);
            d->show();
            // A dot's stack is taller while it connects: the rows below move when that ends, not
            // at the next click.
            connect(session.get(), &Session::stateChanged, d, [this] { relayout(); });
        }
        kept.insert(session->id(), d);
    }
    for (SessionDot* gone : std::as_const(m_dots)) {
        gone->hide();
        gone->deleteLater();
    }
    m_dots = kept;
    const auto labels = siblingLabels();
    const auto& activeID = m_state.sessions().activeID();
    for (int i = 0; i < sessions.size(); ++i) {
        const auto& session = sessions[i];
        const auto label =
            labels.contains(session->id()) ? std::optional(labels.value(session->id())) : std::nullopt;
        m_dots.value(session->id())->configure(i, activeID == session->id(), label);
    }
    relayout();
    revealActive();
}

void SessionRail::relayout()
{
    m_background->setGeometry(rect());
    m_scroll->setGeometry(rect());
    int y = topPadding;
    m_slots.clear();
    for (SessionDot* d : dots()) {
        const int h = d->stackHeight();
        const QRect slot(0, y, railWidth, h);
        m_slots.insert(d->session()->id(), slot);
        if (m_draggingID && *m_draggingID == d->session()->id()) {
            // The dragged dot stays under the pointer; the others glide into their new places.
            d->moveToSlot(slot.translated(0, int(std::round(m_dragOffset))), false);
            d->raise();
        } else {
            d->moveToSlot(slot, true);
        }
        y += h + spacing;
    }
    m_content->resize(railWidth, std::max(y, m_scroll->viewport()->height()));
}

void SessionRail::revealActive()
{
    // Only when another session becomes active: a rail scrolled by hand stays where it was.
    const auto& activeID = m_state.sessions().activeID();
    if (activeID == m_revealedID)
        return;
    m_revealedID = activeID;
    if (!activeID || m_draggingID)
        return;
    // Where the dot is headed, which may not be where it is drawn yet.
    if (const auto slot = m_slots.constFind(*activeID); slot != m_slots.constEnd())
        m_scroll->ensureVisible(slot->center().x(), slot->center().y(), 0, slot->height() / 2 + spacing);
}

void SessionRail::resizeEvent(QResizeEvent*)
{
    relayout();
}

void SessionRail::clicked(int index)
{
    m_state.sessions().activate(index);
    if (const auto active = m_state.sessions().active()) {
        m_state.followActiveSession();
        m_state.showBanner(active->site().name);
    }
}

void SessionRail::dragChanged(const std::shared_ptr<Session>& session, int index, double dy)
{
    if (!m_draggingID) {
        m_draggingID = session->id();
        m_dragStartIndex = index;
    }
    const int start = m_dragStartIndex.value_or(index);
    const auto& sessions = m_state.sessions().sessions();
    std::optional<int> found;
    for (int i = 0; i < sessions.size(); ++i) {
        if (sessions[i]->id() == session->id()) {
            found = i;
            break;
        }
    }
    if (!found) {
        // Closed during its own drag: whatever stands at its old index now is another session.
        dragEnded();
        return;
    }
    const int current = *found;
    m_dragOffset = dy - slotPitch * (current - start);
    // Halves round away from zero.
    const int target = start + int(std::round(dy / slotPitch));
    if (target != current)
        m_state.sessions().move(current, target);
    relayout();
}

void SessionRail::dragEnded()
{
    m_draggingID.reset();
    m_dragStartIndex.reset();
    m_dragOffset = 0;
    relayout();
}

} // namespace tavik
