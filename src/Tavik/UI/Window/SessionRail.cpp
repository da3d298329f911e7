#include "Tavik/UI/Window/SessionRail.h"

#include "Tavik/App/AppState.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Window/SessionDot.h"
#include "Tavik/UI/Window/VisualEffectBackground.h"

#include <cmath>

namespace tavik {

SessionRail::SessionRail(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("sessionRail"));
    setFixedWidth(railWidth);
    m_background = new VisualEffectBackground(VisualEffectBackground::Material::sidebar,
                                              VisualEffectBackground::Blending::behindWindow, this);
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
            d = new SessionDot(m_state, *this, session, this);
            d->show();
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
}

void SessionRail::relayout()
{
    m_background->setGeometry(rect());
    int y = topPadding;
    for (SessionDot* d : dots()) {
        const int h = d->stackHeight();
        const double offset = (m_draggingID && *m_draggingID == d->session()->id()) ? m_dragOffset : 0;
        d->setGeometry(0, y + int(std::round(offset)), railWidth, h);
        if (offset != 0)
            d->raise();
        y += h + spacing;
    }
}

void SessionRail::resizeEvent(QResizeEvent*)
{
    relayout();
}

void SessionRail::clicked(int index)
{
    m_state.sessions().activate(index);
    if (const auto active = m_state.sessions().active())
        m_state.showBanner(active->site().name);
}

void SessionRail::dragChanged(const std::shared_ptr<Session>& session, int index, double dy)
{
    if (!m_draggingID) {
        m_draggingID = session->id();
        m_dragStartIndex = index;
    }
    const int start = m_dragStartIndex.value_or(index);
    const auto& sessions = m_state.sessions().sessions();
    int current = start;
    for (int i = 0; i < sessions.size(); ++i) {
        if (sessions[i]->id() == session->id()) {
            current = i;
            break;
        }
    }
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
