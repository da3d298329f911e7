#pragma once

// moc cannot parse <compare>; it needs nothing of the selection type.
#ifndef Q_MOC_RUN
#include "Tavik/Features/Terminal/TerminalSelection.h"
#endif

#include "Tavik/Features/Terminal/VTEngine.h"

#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tavik {

class TerminalModel;

// The whole terminal document, scrollback first and the screen rows below, painted cell by cell
// with the cursor, the input method's composition and the selection; selecting by dragging. It
// never takes the keyboard. After new output only the lines on screen whose cells differ from what
// was last painted there are painted again.
class TerminalDocumentView : public QWidget {
    Q_OBJECT

public:
    static constexpr double insetX = 6;
    static constexpr int blinkInterval = 530;

    explicit TerminalDocumentView(QWidget* parent = nullptr);

    void setModel(std::shared_ptr<TerminalModel> model);
    const std::shared_ptr<TerminalModel>& model() const { return m_model; }

    bool isFocusedFlag() const { return m_isFocused; }
    void setFocusedFlag(bool focused);
    void setPureBlack(bool pureBlack);
    void setComposing(const QString& composing);
    // A selection handed in by the surface: shown unless a drag is in progress.
    void setExternalSelection(const std::optional<TerminalSelection>& selection);
    const std::optional<TerminalSelection>& selection() const { return m_selection; }
    bool isDragging() const { return m_isDragging; }
    bool cursorOn() const { return m_cursorOn; }
    bool isBlinking() const { return m_blinkTimer.isActive(); }

    std::function<void(const std::optional<TerminalSelection>&)> onSelectionChange;
    std::function<void()> onActivate;
    // Scrolls the enclosing view so that the point (document coordinates) comes into sight.
    std::function<void(QPoint)> autoscroll;

    // Moves the selection and a drag's anchor up by the lines the scrollback dropped since the last
    // call, so that they stay on their text (and go when it left); returns that number of lines.
    qint64 followDroppedLines();
    // Remakes the fonts for the current font scale.
    void metricsChanged();
    // Sizes the document: at least as wide as the columns, as tall as all lines, and below them the
    // part of the visible height that holds no whole row, so that at the bottom the screen's
    // first row stands at the top of the view and the spare height under its last row is blank.
    void reflow(int width, int visibleHeight);
    // Marks for painting the lines on screen that changed since they were last painted, and the
    // cursor's old and new cells.
    void updateChangedLines();
    // The lines that updateChangedLines() marked last time (for tests and the benchmark).
    int lastChangedLineCount() const { return m_lastChangedLines; }
    // The cursor's cell; empty without a model.
    QRectF cursorRect() const;
    // The document position (line, cell boundary) under a point, clamped to the document.
    TerminalSelection::Position position(QPointF point) const;
    // Toggles the cursor's blink phase while focused.
    void blink();

    double cellWidth() const { return m_cellWidth; }
    double lineHeight() const { return m_lineHeight; }
    int lineCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool isSelected(int line, int column) const;
    double glyphTop(double lineTop) const;
    const VTEngine::Row* line(int k) const;
    QRect lineRect(int k) const;
    // The glyph of a character in the terminal font, 0 when the font has none (then the text
    // engine finds a fallback font).
    quint32 glyph(char32_t character, bool bold);
    void drawLine(QPainter& painter, int k, const VTEngine::Row& row);
    QFont m_regularFont;
    QFont m_boldFont;
    // The palette, looked up once: painting asks for a colour per cell.
    std::array<QColor, 256> m_palette;
    QRawFont m_rawFonts[2];
    std::array<quint32, 128> m_asciiGlyphs[2];
    QHash<char32_t, quint32> m_otherGlyphs[2];
    // What each line on screen showed when it was last painted whole, by document line.
    std::unordered_map<int, VTEngine::Row> m_painted;
    QRect m_paintedCursor;
    int m_lastChangedLines = 0;
    double m_cellWidth = 8;
    double m_lineHeight = 16.5;
    double m_ascent = 0;
    double m_fontHeight = 0;

    std::shared_ptr<TerminalModel> m_model;
    bool m_isFocused = false;
    bool m_pureBlack = false;
    QString m_composing;
    std::optional<TerminalSelection> m_selection;
    std::optional<TerminalSelection> m_externalSelection;
    std::optional<TerminalSelection::Position> m_dragAnchor;
    // The engine's dropped-line count the positions above are numbered for.
    qint64 m_seenDrops = 0;
    bool m_isDragging = false;
    bool m_cursorOn = true;
    QTimer m_blinkTimer;
};

} // namespace tavik
