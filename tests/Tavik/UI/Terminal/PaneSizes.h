#pragma once
// The window sizes and font scales at which the terminal cases look at the grid a pane shows whole.

#include "UI/MainWindowFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Terminal/TerminalCanvas.h"
#include "Tavik/UI/Terminal/TerminalDocumentView.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"

#include <QApplication>
#include <QSize>

#include <functional>

namespace tavik::test {

// The rows and columns a pane's view shows whole, measured on the view.
struct WholeGrid {
    int rows = 0;
    int columns = 0;
};

// Resizes the pane to each of three window sizes at two font scales, waits for the surface's frame
// and calls `look` with the grid its view then shows whole; the scale goes back to 1 at the end.
inline void atEachPaneSize(QWidget& pane, TerminalSurface& surface,
                           const std::function<void(WholeGrid)>& look)
{
    TerminalCanvas* canvas = surface.canvas();
    for (const double scale : {1.0, 1.5}) {
        Typography::shared().setScale(scale);
        for (const QSize window : {QSize(700, 420), QSize(903, 611), QSize(640, 347)}) {
            SCOPED_TRACE(QStringLiteral("scale %1, %2 x %3")
                             .arg(scale)
                             .arg(window.width())
                             .arg(window.height())
                             .toStdString());
            pane.resize(window);
            const bool framed = processEventsUntil(
                [&] { return canvas->viewport()->height() > 0 && !surface.hasPendingFrame(); });
            EXPECT_TRUE(framed);
            if (!framed)
                break;
            QApplication::processEvents();
            const TerminalDocumentView* document = canvas->document();
            look({int(canvas->viewport()->height() / document->lineHeight()),
                  int((surface.gridArea().width() - 2 * TerminalDocumentView::insetX) /
                      document->cellWidth())});
        }
    }
    Typography::shared().setScale(1.0);
}

} // namespace tavik::test
