#pragma once

// moc cannot parse <compare>; it needs nothing of the selection type.
#ifndef Q_MOC_RUN
#include "Tavik/Features/Terminal/TerminalSelection.h"
#endif

#include <QScrollArea>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace tavik {

class TerminalDocumentView;
class TerminalModel;

// The scrolling view round a terminal document. It keeps the newest output in view while the
// surface wants it to follow, and tells the surface when the user scrolls away from the bottom or
// back; its own scrolls never count as the user's.
class TerminalCanvas : public QScrollArea {
    Q_OBJECT

public:
    // Everything the surface hands in on each update.
    struct Inputs {
        std::shared_ptr<TerminalModel> model;
        bool isFocused = false;
        qint64 revision = 0;
        double scale = 1;
        bool pureBlack = false;
        QString composing;
        std::optional<TerminalSelection> selection;
        bool isFollowing = true;
    };

    explicit TerminalCanvas(QWidget* parent = nullptr);

    TerminalDocumentView* document() const { return m_document; }

    // Called with the user's selection when a drag ends, and when the user scrolls away from or
    // back to the bottom.
    std::function<void(const std::optional<TerminalSelection>&)> onSelectionChange;
    std::function<void(bool)> onFollowingChange;
    std::function<void()> onActivate;

    void updateCanvas(const Inputs& inputs);
    // Reflows and redraws on a change of scale or revision; scrolls to the bottom when following.
    void apply(qint64 revision, double scale, bool wantsFollow);

    bool isAtBottom() const;
    void scrollToBottom();
    double bottomOffset() const;
    // The width the vertical scroll bar takes from the viewport when it shows.
    int scrollBarWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void clipBoundsChanged();

    TerminalDocumentView* m_document = nullptr;
    qint64 m_lastRevision = std::numeric_limits<qint64>::min();
    double m_lastScale = std::numeric_limits<double>::quiet_NaN();
    bool m_programmaticScroll = false;
};

} // namespace tavik
