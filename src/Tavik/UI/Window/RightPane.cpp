#include "Tavik/UI/Window/RightPane.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Core/SiteKind.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Console/ConsolePane.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Window/FocusFrame.h"
#include "Tavik/UI/Window/MemoPane.h"
#include "Tavik/UI/Window/NeighbourViews.h"
#include "Tavik/UI/Window/PaneClickWatcher.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavik {

RightPane::RightPane(AppState& state, std::shared_ptr<Session> session, PaneID paneID, QWidget* parent)
    : QWidget(parent), m_state(state), m_session(std::move(session)), m_paneID(paneID)
{
    setObjectName(QStringLiteral("rightPane"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    m_tabs = tabs(isSerial());

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("rightPaneHeader"));
    header->setFixedHeight(headerHeight);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    auto* picker = new QWidget(header);
    picker->setFixedWidth(pickerWidth(isSerial()));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_picker = new QButtonGroup(this);
    m_picker->setExclusive(true);
    for (int i = 0; i < m_tabs.size(); ++i) {
        auto* button = new QToolButton(picker);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFixedHeight(headerHeight - 2);
        m_picker->addButton(button, i);
        segments->addWidget(button);
    }
    row->addWidget(picker);
    row->addStretch(1);
    m_column->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    m_column->addWidget(divider);

    connect(m_picker, &QButtonGroup::idClicked, this, [this](int index) {
        if (index >= 0 && index < m_tabs.size())
            m_session->setRightTab(m_tabs[index]);
    });
    connect(m_session.get(), &Session::rightTabChanged, this, &RightPane::showTab);
    if (const auto& console = m_session->console()) {
        connect(console.get(), &ConsoleRecorder::entriesChanged, this, &RightPane::refreshSegments);
        connect(console.get(), &ConsoleRecorder::scrapsChanged, this, &RightPane::refreshSegments);
    }
    connect(&m_state.memoStore(), &MemoStore::memosChanged, this, &RightPane::refreshSegments);

    m_frame = new FocusFrame(this);
    m_frame->setSiteColour(color(m_session->settings().color));
    // The site's colour or risk level may change while its session is open.
    connect(m_session.get(), &Session::siteChanged, this,
            [this] { m_frame->setSiteColour(color(m_session->settings().color)); });
    const auto follow = [this] { m_frame->setFocused(m_session->focus() == m_paneID); };
    connect(m_session.get(), &Session::focusChanged, this, follow);
    follow();
    new PaneClickWatcher(this, [this] { m_session->setFocus(m_paneID); });

    refreshSegments();
    showTab();
}

QList<RightPaneTab> RightPane::tabs(bool isSerial)
{
    if (isSerial)
        return {RightPaneTab::commands, RightPaneTab::scraps, RightPaneTab::memos};
    return {RightPaneTab::remote, RightPaneTab::commands, RightPaneTab::scraps, RightPaneTab::memos};
}

bool RightPane::isSerial() const
{
    return m_session->site().kind == SiteKind::serial;
}

QStringList RightPane::segmentTexts() const
{
    QStringList texts;
    for (QAbstractButton* button : m_picker->buttons())
        texts.append(button->text());
    return texts;
}

QAbstractButton* RightPane::segment(RightPaneTab tab) const
{
    const qsizetype index = m_tabs.indexOf(tab);
    return index < 0 ? nullptr : m_picker->button(int(index));
}

void RightPane::refreshSegments()
{
    const auto& console = m_session->console();
    const int entries = console ? int(console->entries().size()) : 0;
    const int scraps = console ? int(console->scraps().size()) : 0;
    const int memoLines = m_state.memoStore().lineCount(m_session->site().id);
    for (int i = 0; i < m_tabs.size(); ++i) {
        QString text;
        switch (m_tabs[i]) {
        case RightPaneTab::remote:
            text = localized("원격");
            break;
        case RightPaneTab::commands:
            text = localized("명령 %1").arg(entries);
            break;
        case RightPaneTab::scraps:
            text = localized("스크랩 %1").arg(scraps);
            break;
        case RightPaneTab::memos:
            text = localized("메모 %1").arg(memoLines);
            break;
        }
        m_picker->button(i)->setText(text);
    }
}

void RightPane::showTab()
{
    const RightPaneTab tab = m_session->rightTab();
    if (QAbstractButton* button = segment(tab)) {
        button->setChecked(true);
    } else if (QAbstractButton* checked = m_picker->checkedButton()) {
        m_picker->setExclusive(false);
        checked->setChecked(false);
        m_picker->setExclusive(true);
    }
    if (m_shownTab == tab && m_content)
        return;
    m_shownTab = tab;
    if (m_content) {
        m_column->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = makeContent(tab);
    m_column->addWidget(m_content, 1);
    m_frame->raise();
}

QWidget* RightPane::makeContent(RightPaneTab tab)
{
    QWidget* content = nullptr;
    switch (tab) {
    case RightPaneTab::remote:
        content = NeighbourViews::fileTreePane(m_state, m_session, m_session->remoteTree(),
                                               PaneID::remoteFiles, localized("위치"), true, this);
        break;
    case RightPaneTab::commands:
        content = consolePane(false);
        break;
    case RightPaneTab::scraps:
        content = consolePane(true);
        break;
    case RightPaneTab::memos:
        content = new MemoPane(m_state.memoStore(), m_session->site().id, this);
        break;
    }
    if (!content) {
        content = new QWidget(this);
        content->setAutoFillBackground(true);
        content->setBackgroundRole(QPalette::Base);
    }
    return content;
}

QWidget* RightPane::consolePane(bool scraps)
{
    const auto& console = m_session->console();
    if (!console)
        return nullptr;
    return new ConsolePane(m_state, m_session, console, true,
                           scraps ? ConsolePane::Tab::scraps : ConsolePane::Tab::commands, m_paneID, 100000,
                           this);
}

} // namespace tavik
