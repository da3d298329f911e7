/*
 * Paints a terminal's scrollback and live screen as one tall widget, and turns left-button drags
 * into a selection. Lines are numbered from the oldest scrollback line, so the numbers shift when
 * lines drop at the top; followDroppedLines() moves the selection and the drag's anchor along and
 * has to run before positions in the new numbering come in. paintEvent() keeps a copy of each row
 * it painted in full, and updateChangedLines() compares the rows on screen with those copies to
 * ask for a repaint of the changed ones alone. Call reflow() first, so that the widget has its new
 * size by then.
 */
#include "Tavik/UI/Terminal/TerminalDocumentView.h"

#include "Tavik/App/TerminalMetrics.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/UI/Terminal/AnsiColor.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

QColor documentGrey(double white, double alpha = 1.0)
{
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

// A character above U+FFFF becomes two UTF-16 units; glyph() relies on that size to tell it apart.
QString characterText(char32_t character)
{
    return QString::fromUcs4(&character, 1);
}

} // namespace

TerminalDocumentView::TerminalDocumentView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("terminalDocument"));
    // Qt clears nothing behind this widget, so paintEvent() has to fill the background itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Growing at the bottom exposes only the new lines; the rest keeps its pixels.
    setAttribute(Qt::WA_StaticContents);
    setFocusPolicy(Qt::NoFocus);
    for (int index = 0; index < 256; ++index)
        m_palette[std::size_t(index)] = ansiColor(std::uint8_t(index));
    m_blinkTimer.setInterval(blinkInterval);
    connect(&m_blinkTimer, &QTimer::timeout, this, &TerminalDocumentView::blink);
    // Fonts and cell sizes must be in place before the first reflow or paint.
    metricsChanged();
}

void TerminalDocumentView::setModel(std::shared_ptr<TerminalModel> model)
{
    if (model == m_model)
        return;
    m_model = std::move(model);
    // The new model's count so far is the baseline: only lines dropped from now on move a
    // selection.
    m_seenDrops = m_model ? m_model->engine().droppedLineCount() : 0;
}

qint64 TerminalDocumentView::followDroppedLines()
{
    if (!m_model)
        return 0;
    const qint64 dropped = m_model->engine().droppedLineCount() - m_seenDrops;
    // Taken over even when the count went down, so that the baseline follows an engine that counts
    // afresh; nothing is moved then.
    m_seenDrops += dropped;
    if (dropped <= 0)
        return 0;
    const auto moved = [dropped](const std::optional<TerminalSelection>& selection) {
        return selection ? selection->movedUp(dropped) : std::nullopt;
    };
    m_selection = moved(m_selection);
    m_externalSelection = moved(m_externalSelection);
    if (m_dragAnchor) {
        if (m_dragAnchor->line >= dropped) {
            m_dragAnchor->line -= int(dropped);
        } else {
            // The text the drag began on is gone: the drag selects nothing more.
            m_dragAnchor.reset();
            m_isDragging = false;
            m_selection.reset();
        }
    }
    update();
    return dropped;
}

// The canvas passes this flag in on every update, so an unchanged value must return early:
// update() repaints the whole visible part. The same holds for the setters below.
void TerminalDocumentView::setFocusedFlag(bool focused)
{
    if (focused == m_isFocused)
        return;
    m_isFocused = focused;
    update();
}

void TerminalDocumentView::setPureBlack(bool pureBlack)
{
    if (pureBlack == m_pureBlack)
        return;
    m_pureBlack = pureBlack;
    update();
}

void TerminalDocumentView::setComposing(const QString& composing)
{
    if (composing == m_composing)
        return;
    m_composing = composing;
    update();
}

void TerminalDocumentView::setExternalSelection(const std::optional<TerminalSelection>& selection)
{
    m_externalSelection = selection;
    // While the user drags, the drag owns the selection; one coming from outside must not replace
    // it halfway.
    if (m_isDragging)
        return;
    if (selection != m_selection) {
        m_selection = selection;
        update();
    }
}

// Reloads the fonts and rebuilds all that is derived from them: glyph tables, cell size and
// ascent. It neither resizes nor repaints, so the caller follows it with reflow() and update().
void TerminalDocumentView::metricsChanged()
{
    m_regularFont = TerminalMetrics::font(false);
    m_boldFont = TerminalMetrics::font(true);
    for (int bold = 0; bold < 2; ++bold) {
        m_rawFonts[bold] = QRawFont::fromFont(bold ? m_boldFont : m_regularFont);
        // Index 0 stands for "no glyph here" and makes drawLine() use the text engine instead.
        m_asciiGlyphs[bold].fill(0);
        for (char32_t c = 0x21; c < 0x7F; ++c) {
            const QChar character{char16_t(c)};
            quint32 index = 0;
            int count = 1;
            if (m_rawFonts[bold].isValid() &&
                m_rawFonts[bold].glyphIndexesForChars(&character, 1, &index, &count))
                m_asciiGlyphs[bold][c] = index;
        }
        // Glyph indexes belong to one font, so those cached for the old one are void.
        m_otherGlyphs[bold].clear();
    }
    // The rows may still compare equal although their pixels show the old font.
    m_painted.clear();
    m_cellWidth = TerminalMetrics::cellWidth();
    m_lineHeight = TerminalMetrics::lineHeight();
    const QFontMetricsF metrics(m_regularFont);
    m_ascent = metrics.ascent();
    m_fontHeight = metrics.ascent() + metrics.descent();
}

int TerminalDocumentView::lineCount() const
{
    if (!m_model)
        return 0;
    const VTEngine& engine = m_model->engine();
    return int(engine.scrollback().size()) + engine.rows();
}

// Sizes the widget to hold all lines, and at least the full grid's width even in a narrower
// viewport.
void TerminalDocumentView::reflow(int width, int visibleHeight)
{
    if (!m_model)
        return;
    const VTEngine& engine = m_model->engine();
    const int w = std::max(width, int(std::ceil(engine.columns() * m_cellWidth + 2 * insetX)));
    // The height left over below the screen's whole rows is added to the document, so that at the
    // bottom the live screen starts exactly at the viewport's top. With 24 rows of 17 pixels in a
    // viewport of 420, 12 are spare; 100 scrollback lines then give a height of 2120 and a bottom
    // offset of 1700, which is 100 × 17.
    const double spare = std::max(0.0, visibleHeight - engine.rows() * m_lineHeight);
    const int h = int(std::ceil(lineCount() * m_lineHeight + spare));
    if (size() != QSize(w, h))
        resize(w, h);
}

// Looks up a line by its document number, scrollback first and then the screen; null outside both.
// It needs a model, and the pointer leads into the engine's own rows, so it must not be kept:
// m_painted stores copies for that reason.
const VTEngine::Row* TerminalDocumentView::line(int k) const
{
    const VTEngine& engine = m_model->engine();
    const int scrollback = int(engine.scrollback().size());
    if (k < 0)
        return nullptr;
    if (k < scrollback)
        return &engine.scrollback()[std::size_t(k)];
    if (k - scrollback < int(engine.buffer().size()))
        return &engine.buffer()[std::size_t(k - scrollback)];
    return nullptr;
}

QRect TerminalDocumentView::lineRect(int k) const
{
    const int top = int(std::floor(k * m_lineHeight));
    const int bottom = int(std::ceil((k + 1) * m_lineHeight));
    return QRect(0, top, width(), bottom - top);
}

void TerminalDocumentView::updateChangedLines()
{
    m_lastChangedLines = 0;
    if (!m_model)
        return;
    const QRect visible = visibleRegion().boundingRect();
    // With nothing on screen no pixels are kept either, so every line counts as unpainted when it
    // shows again.
    if (visible.isEmpty()) {
        m_painted.clear();
        return;
    }
    const int first = std::max(0, int(visible.top() / m_lineHeight));
    const int last = std::min(lineCount() - 1, int(visible.bottom() / m_lineHeight));
    // Lines that left the screen are forgotten: whatever shows there next is painted afresh.
    for (auto it = m_painted.begin(); it != m_painted.end();)
        it = it->first < first || it->first > last ? m_painted.erase(it) : std::next(it);
    QRegion dirty;
    for (int k = first; k <= last; ++k) {
        const VTEngine::Row* row = line(k);
        const auto painted = m_painted.find(k);
        if (row && painted != m_painted.end() && painted->second == *row)
            continue;
        dirty += lineRect(k);
        ++m_lastChangedLines;
    }
    // The cursor can move without any row changing, so its old and new places are compared
    // separately and both repainted.
    const QRect cursor = cursorRect().toAlignedRect();
    if (cursor != m_paintedCursor) {
        dirty += m_paintedCursor;
        dirty += cursor;
    }
    if (!dirty.isEmpty())
        update(dirty);
}

// The engine counts the cursor's row from the top of the live screen, hence the scrollback added
// to it.
QRectF TerminalDocumentView::cursorRect() const
{
    if (!m_model)
        return {};
    const VTEngine& engine = m_model->engine();
    const double scrollback = double(engine.scrollback().size());
    return QRectF(insetX + engine.cursorColumn() * m_cellWidth,
                  (scrollback + engine.cursorRow()) * m_lineHeight, m_cellWidth, m_lineHeight);
}

// Maps a point to the nearest border between cells rather than to a cell, so the column can equal
// the number of columns, the end of the line. With cells 8 wide, 11 pixels past the inset gives
// column 1 and 13 gives column 2. Points outside are clamped, which lets a drag run past the
// edges.
TerminalSelection::Position TerminalDocumentView::position(QPointF point) const
{
    if (!m_model)
        return {};
    const int lines = lineCount();
    const int line = std::clamp(int(point.y() / std::max(m_lineHeight, 1.0)), 0, std::max(lines - 1, 0));
    const int column = std::clamp(int(std::round((point.x() - insetX) / std::max(m_cellWidth, 1.0))), 0,
                                  m_model->engine().columns());
    return {line, column};
}

void TerminalDocumentView::blink()
{
    // Without focus the cursor is a steady outline, which has nothing to blink.
    if (!m_isFocused)
        return;
    m_cursorOn = !m_cursorOn;
    update(cursorRect().toAlignedRect());
}

bool TerminalDocumentView::isSelected(int line, int column) const
{
    if (!m_selection || m_selection->isEmpty())
        return false;
    // A drag may run backwards, so the ends are sorted first. The end is exclusive: from column 10
    // back to 4 on one line, columns 4 to 9 are selected.
    const auto start = std::min(m_selection->anchor, m_selection->focus);
    const auto end = std::max(m_selection->anchor, m_selection->focus);
    const TerminalSelection::Position cell{line, column};
    return start <= cell && cell < end;
}

// Centres the font in the line: a font height of 16 in a line of 20 starts 2 below its top.
double TerminalDocumentView::glyphTop(double lineTop) const
{
    return lineTop + (m_lineHeight - m_fontHeight) / 2;
}

// Finds the raw font's glyph for a character, or 0 when the text engine has to draw it. ASCII
// comes from the table made in metricsChanged(); other results, 0 included, are cached so that
// each character is looked up once per font and weight.
quint32 TerminalDocumentView::glyph(char32_t character, bool bold)
{
    if (character < 0x80)
        return m_asciiGlyphs[bold][character];
    const auto known = m_otherGlyphs[bold].constFind(character);
    if (known != m_otherGlyphs[bold].cend())
        return *known;
    quint32 index = 0;
    const QString text = characterText(character);
    int count = 1;
    if (m_rawFonts[bold].isValid() && text.size() == 1 &&
        !m_rawFonts[bold].glyphIndexesForChars(text.constData(), 1, &index, &count))
        index = 0;
    // A glyph that would not fill its cells as the terminal font's own does is left to the text
    // engine as well (wide characters, symbols from other fonts).
    if (text.size() != 1 || VTEngine::displayWidth(character) != 1)
        index = 0;
    m_otherGlyphs[bold].insert(character, index);
    return index;
}

// Walks the cells once, filling boxes at once while glyphs wait for flush(), so a run's text lands
// on top of its cells' backgrounds. paintEvent() must have filled the document's background
// beforehand.
void TerminalDocumentView::drawLine(QPainter& painter, int k, const VTEngine::Row& row)
{
    const double y = k * m_lineHeight;
    const double baseline = glyphTop(y) + m_ascent;
    // Glyphs of one colour and weight go out as one run, each at its own cell. A run's colour is
    // a palette index, or selectedText for the text of selected cells.
    constexpr int selectedText = 256;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    int runColour = -1;
    int runBold = -1;
    // selectedText is one past the palette's last index, 255, so it has to be caught before the
    // array is read.
    const auto colourOf = [&](int index) {
        return index == selectedText ? documentGrey(0.08) : m_palette[std::size_t(index)];
    };
    const auto flush = [&] {
        // Also keeps the first call, when runBold is still -1, from indexing the fonts.
        if (glyphs.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_rawFonts[runBold]);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.setPen(colourOf(runColour));
        painter.drawGlyphRun(QPointF(0, 0), run);
        glyphs.clear();
        positions.clear();
    };
    for (int c = 0; c < int(row.size()); ++c) {
        const VTCell& cell = row[std::size_t(c)];
        if (cell.isPlaceholder())
            continue;
        // The box of a wide character spans two cells, so its background or selection covers the
        // cell to its right too.
        const double w = VTEngine::displayWidth(cell.character) == 2 ? 2 * m_cellWidth : m_cellWidth;
        const QRectF box(insetX + c * m_cellWidth, y, w, m_lineHeight);
        int text;
        // Selection comes first and overrides the cell's own colours, inverse included.
        if (isSelected(k, c)) {
            painter.fillRect(box, documentGrey(0.8));
            text = selectedText;
        } else {
            // Inverse swaps the two colours. Otherwise background 0 is not filled, so that the
            // document's background, pure black or not, shows through.
            if (cell.inverse())
                painter.fillRect(box, m_palette[cell.foreground]);
            else if (cell.background != 0)
                painter.fillRect(box, m_palette[cell.background]);
            text = cell.inverse() ? cell.background : cell.foreground;
        }
        if (cell.character == U' ')
            continue;
        const int bold = cell.bold() ? 1 : 0;
        const quint32 index = glyph(cell.character, bold);
        if (index == 0) {
            // Sends out the waiting glyphs first, which keeps the drawing order from left to
            // right.
            flush();
            painter.setFont(bold ? m_boldFont : m_regularFont);
            painter.setPen(colourOf(text));
            painter.drawText(QPointF(box.left(), baseline), characterText(cell.character));
            continue;
        }
        if (bold != runBold || text != runColour) {
            flush();
            runBold = bold;
            runColour = text;
        }
        glyphs.append(index);
        positions.append(QPointF(box.left(), baseline));
    }
    // The last run has no change of style after it to send it out.
    flush();
    // A scrollback row ends with its text; a selection still covers the blank cells after it.
    const int columns = m_model->engine().columns();
    for (int c = int(row.size()); c < columns; ++c) {
        if (isSelected(k, c))
            painter.fillRect(QRectF(insetX + c * m_cellWidth, y, m_cellWidth, m_lineHeight),
                             documentGrey(0.8));
    }
}

// Repaints the lines that the event's bounding rectangle touches, then the composition or the
// cursor on top. Qt clips the painter to the event's region, so a line between two dirty ones is
// drawn here without its pixels changing; that is why a row is remembered only after a check
// against the region.
void TerminalDocumentView::paintEvent(QPaintEvent* event)
{
    if (!m_model)
        return;
    QPainter painter(this);
    const QRect dirty = event->rect();
    painter.fillRect(dirty,
                     m_pureBlack ? QColor(Qt::black) : QColor::fromRgbF(22 / 255.f, 24 / 255.f, 28 / 255.f));

    const VTEngine& engine = m_model->engine();
    const int scrollback = int(engine.scrollback().size());
    const int lines = scrollback + engine.rows();
    const int first = std::max(0, int(dirty.top() / m_lineHeight));
    const int last = std::min(lines - 1, int((dirty.top() + dirty.height()) / m_lineHeight));
    // Kept for updateChangedLines(), which has to erase the cursor from here once it moves.
    m_paintedCursor = cursorRect().toAlignedRect();
    // Only the spare strip below the last line was exposed; the background fill is enough.
    if (last < first)
        return;

    const QRect visible = visibleRegion().boundingRect();
    for (int k = first; k <= last; ++k) {
        const VTEngine::Row* row = line(k);
        if (!row)
            continue;
        drawLine(painter, k, *row);
        // Remembered only when the whole visible line was painted: a line painted in part (the
        // cursor's cell, the edge of a neighbour) shows older cells elsewhere, which are right
        // only if nothing changed since they were painted.
        if (QRegion(lineRect(k).intersected(visible)).subtracted(event->region()).isEmpty()) {
            m_painted[k] = *row;
        } else if (const auto painted = m_painted.find(k);
                   painted != m_painted.end() && painted->second != *row) {
            // Its pixels now mix old and new cells, so the copy is dropped and the next comparison
            // repaints the whole line.
            m_painted.erase(painted);
        }
    }

    // Text being composed is not in the engine's rows yet; it is laid over the cells from the
    // cursor on.
    if (!m_composing.isEmpty()) {
        const double x0 = insetX + engine.cursorColumn() * m_cellWidth;
        const double y0 = (scrollback + engine.cursorRow()) * m_lineHeight;
        // Measured in cells like the rows: one narrow and one wide character take three cell
        // widths.
        double width = 0;
        for (const char32_t character : m_composing.toUcs4())
            width += VTEngine::displayWidth(character) == 2 ? 2 * m_cellWidth : m_cellWidth;
        painter.fillRect(QRectF(x0, y0, width, m_lineHeight), documentGrey(0.22));
        QFont underlined = m_regularFont;
        underlined.setUnderline(true);
        painter.setFont(underlined);
        painter.setPen(documentGrey(0.95));
        painter.drawText(QPointF(x0, glyphTop(y0) + m_ascent), m_composing);
        if (m_isFocused)
            painter.fillRect(QRectF(x0 + width, y0, m_cellWidth, m_lineHeight), documentGrey(0.85, 0.6));
        // The composition has drawn its own steady cursor after the text, so the usual one is left
        // out.
        return;
    }
    const QRectF cursor = cursorRect();
    if (m_isFocused && m_cursorOn) {
        painter.fillRect(cursor, documentGrey(0.85, 0.85));
    } else if (!m_isFocused) {
        painter.setPen(QPen(documentGrey(0.85, 0.55), 1));
        painter.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width, so that the outline stays within the rectangle that
        // cursor updates repaint.
        painter.drawRect(cursor.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void TerminalDocumentView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (onActivate)
        onActivate();
    const auto p = position(event->position());
    m_dragAnchor = p;
    m_isDragging = true;
    // Both ends are equal, so the selection is empty until the mouse moves to another position.
    m_selection = TerminalSelection{p, p};
    update();
}

void TerminalDocumentView::mouseMoveEvent(QMouseEvent* event)
{
    // Output may have dropped lines since the last event. The anchor has to be renumbered before
    // it is paired with a position in the current numbering, and it may be gone altogether, which
    // ends the drag.
    followDroppedLines();
    if (!m_dragAnchor)
        return;
    if (autoscroll)
        autoscroll(event->position().toPoint());
    m_selection = TerminalSelection{*m_dragAnchor, position(event->position())};
    update();
}

void TerminalDocumentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    followDroppedLines();
    // Cleared before the callback below, so that a selection the owner hands back through
    // setExternalSelection() is accepted.
    m_isDragging = false;
    m_dragAnchor.reset();
    // A click without a drag selects nothing and clears what was selected.
    if (m_selection && m_selection->isEmpty())
        m_selection.reset();
    if (onSelectionChange)
        onSelectionChange(m_selection);
    update();
}

// The blink timer runs only between show and hide, so a hidden terminal causes no wake-ups.
void TerminalDocumentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_blinkTimer.isActive())
        m_blinkTimer.start();
}

void TerminalDocumentView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_blinkTimer.stop();
}

} // namespace tavik
