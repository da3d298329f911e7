#pragma once

#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Core/Workspace/RightPaneTab.h"

#include <QList>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QVBoxLayout;

namespace tavik {

class AppState;
class FocusFrame;
class Session;

// The right half of a session's file area: a row of tabs (remote tree, recorded commands, scraps,
// memo) over the chosen tab. For the keyboard the whole pane counts as one pane: a click anywhere
// in it gives it the focus, and it dims and frames itself by that focus whatever tab it shows.
class RightPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int headerHeight = 20;

    RightPane(AppState& state, std::shared_ptr<Session> session, PaneID paneID, QWidget* parent = nullptr);

    // The tabs the picker offers, in order: no remote tab for a serial console.
    static QList<RightPaneTab> tabs(bool isSerial);
    // The picker's width in points.
    static int pickerWidth(bool isSerial) { return isSerial ? 250 : 330; }

    // The segment texts in the picker's order, as shown now.
    QStringList segmentTexts() const;
    QAbstractButton* segment(RightPaneTab tab) const;
    QWidget* content() const { return m_content; }
    FocusFrame* frame() const { return m_frame; }

private:
    void refreshSegments();
    void showTab();
    QWidget* makeContent(RightPaneTab tab);
    QWidget* consolePane(bool scraps);
    bool isSerial() const;

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    PaneID m_paneID;
    QButtonGroup* m_picker = nullptr;
    QList<RightPaneTab> m_tabs;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;
    std::optional<RightPaneTab> m_shownTab;
    FocusFrame* m_frame = nullptr;
};

} // namespace tavik
