#include "Tavik/UI/Terminal/TerminalSurface.h"

#include "Tavik/App/Localized.h"
#include "Tavik/App/TerminalMetrics.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Terminal/SelectedText.h"
#include "Tavik/Features/Terminal/TerminalAppearance.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/UI/Sheets/TypingWatch.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalCanvas.h"
#include "Tavik/UI/Terminal/TerminalDocumentView.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

QString capsuleStyle()
{
    return QStringLiteral(
        "QPushButton, QLabel { background: rgba(60, 62, 68, 220); color: white; "
        "border: 1px solid rgba(255, 255, 255, 31); border-radius: %1px; padding: %2px %3px; }");
}

} // namespace

TerminalSurface::TerminalSurface(std::shared_ptr<TerminalModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("terminalSurface"));
    setAutoFillBackground(true);
    m_canvas = new TerminalCanvas(this);
    m_canvas->onSelectionChange = [this](const std::optional<TerminalSelection>& selection) {
        holdSelection(selection);
        updateCanvas();
    };
    m_canvas->onFollowingChange = [this](bool following) {
        if (following != m_isFollowing)
            setFollowing(following);
    };
    m_canvas->onActivate = [this] {
        if (onActivate)
            onActivate();
    };

    m_jump = new QPushButton(SystemSymbol::icon(QStringLiteral("arrow.down.to.line")), localized("맨 아래로"),
                             this);
    m_jump->setObjectName(QStringLiteral("jumpToBottom"));
    m_jump->setFocusPolicy(Qt::NoFocus);
    m_jump->setCursor(Qt::PointingHandCursor);
    connect(m_jump, &QPushButton::clicked, this, [this] { setFollowing(true); });

    m_reconnect = new QPushButton(SystemSymbol::icon(QStringLiteral("arrow.clockwise")),
                                  localized("다시 접속 — ⏎ 또는 클릭"), this);
    m_reconnect->setObjectName(QStringLiteral("reconnect"));
    m_reconnect->setFocusPolicy(Qt::NoFocus);
    connect(m_reconnect, &QPushButton::clicked, this, [this] {
        if (onReconnect)
            onReconnect(false);
    });

    m_keys = new KeyCatcher(this);
    // Watching from now on, so that the first key typed here already counts in its input.
    TypingWatch::of();
    m_keys->onInput = [this](const QByteArray& bytes) { input(bytes); };
    m_keys->onPaste = [this](const QString& text) {
        if (onPaste)
            onPaste(text);
    };
    m_keys->onCopy = [this] { return copySelection(); };
    m_keys->onSelectAll = [this] { selectAll(); };
    m_keys->onComposing = [this](const QString& text) { m_model->setComposing(text); };

    m_flashLabel = new PlainLabel(QString(), this);
    m_flashLabel->setObjectName(QStringLiteral("flash"));
    m_flashLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_flashLabel->hide();
    m_flashTimer.setSingleShot(true);
    connect(&m_flashTimer, &QTimer::timeout, this, [this] {
        m_flash.reset();
        m_flashLabel->hide();
    });

    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalSurface::updateCanvas);
    connect(&m_model->engine(), &VTEngine::revisionChanged, this, &TerminalSurface::scheduleFrame);
    connect(m_model.get(), &TerminalModel::composingChanged, this, &TerminalSurface::updateCanvas);
    connect(m_model.get(), &TerminalModel::exitCodeChanged, this, &TerminalSurface::refresh);
    connect(m_model.get(), &TerminalModel::isRunningChanged, this, &TerminalSurface::refresh);
    connect(&TerminalAppearance::shared(), &TerminalAppearance::isPureBlackChanged, this, [this] {
        refresh();
        updateCanvas();
    });
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
        refresh();
        fit();
        updateCanvas();
    });
    refresh();
    updateCanvas();
}

TerminalSurface::~TerminalSurface() = default;

void TerminalSurface::setFocused(bool focused)
{
    m_isFocused = focused;
    refresh();
    updateCanvas();
}

void TerminalSurface::refresh()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, TerminalAppearance::shared().isPureBlack()
                                           ? QColor(Qt::black)
                                           : QColor::fromRgbF(22 / 255.f, 24 / 255.f, 28 / 255.f));
    setPalette(palette);
    const Typography& type = Typography::shared();
    m_jump->setFont(type.font(10));
    m_jump->setStyleSheet(capsuleStyle().arg(int(m_jump->sizeHint().height() / 2)).arg(4).arg(8));
    m_reconnect->setFont(type.font(13));
    m_reconnect->setStyleSheet(capsuleStyle().arg(16).arg(8).arg(14));
    QFont flashFont = type.font(10);
    flashFont.setWeight(QFont::DemiBold);
    m_flashLabel->setFont(flashFont);
    m_flashLabel->setStyleSheet(capsuleStyle().arg(12).arg(6).arg(12));

    m_keys->onScrap = onScrap ? std::function<void()>([this] { scrapSelection(); }) : std::function<void()>();
    followDroppedLines();
    m_keys->hasSelection = m_selection && !m_selection->isEmpty();
    m_jump->setVisible(!m_isFollowing);
    m_reconnect->setVisible(m_model->exitCode().has_value() && bool(onReconnect));
    relayout();
    m_keys->claimIfFree(m_isFocused);
}

void TerminalSurface::claimKeyboard()
{
    m_keys->claim(m_isFocused);
}

QSize TerminalSurface::gridSize(QSizeF size, double cellWidth, double lineHeight)
{
    const int columns = std::max(20, int((size.width() - 12) / std::max(cellWidth, 1.0)));
    // Every row the view shows whole; the height left under the last one stays blank.
    const int rows = lineHeight > 0 ? std::max(5, int(size.height() / lineHeight)) : 5;
    return QSize(columns, rows);
}

QSizeF TerminalSurface::gridArea() const
{
    // The scroll bar's width is kept free whether it shows or not: the last column is never under
    // it, and the grid does not change when the scrollback first fills.
    return QSizeF(std::max(0, width() - m_canvas->scrollBarWidth()), height());
}

void TerminalSurface::fit()
{
    // Only a real size: fitting a grid to a surface not laid out yet would push the screen's lines
    // into the scrollback for nothing.
    if (!isVisible() || width() <= 0 || height() <= 0)
        return;
    const QSize grid = gridSize(gridArea(), TerminalMetrics::cellWidth(), TerminalMetrics::lineHeight());
    m_model->resize(grid.height(), grid.width());
    // The document's spare height below the grid follows the new row count at once, so that a
    // resize never shows scrollback above the screen's first row.
    m_canvas->document()->reflow(m_canvas->viewport()->width(), m_canvas->viewport()->height());
    if (m_isFollowing)
        m_canvas->scrollToBottom();
}

void TerminalSurface::holdSelection(const std::optional<TerminalSelection>& selection)
{
    m_selection = selection;
    m_selectionDrops = m_model->engine().droppedLineCount();
    m_selectionRevision = m_model->engine().revision();
    m_selectionText = selectedText().value_or(QString());
}

std::optional<TerminalSelection> TerminalSurface::selection() const
{
    if (!m_selection)
        return std::nullopt;
    return m_selection->movedUp(m_model->engine().droppedLineCount() - m_selectionDrops);
}

void TerminalSurface::followDroppedLines()
{
    // Line numbers count from the oldest line kept; once the scrollback is full, every new line
    // drops one at the top and the same text stands one line higher.
    m_selection = selection();
    m_selectionDrops = m_model->engine().droppedLineCount();
    if (!m_selection || m_selectionRevision == m_model->engine().revision())
        return;
    // Written over (a cleared screen, a program that redraws): the text it was made on is gone.
    m_selectionRevision = m_model->engine().revision();
    if (selectedText().value_or(QString()) != m_selectionText)
        m_selection.reset();
}

void TerminalSurface::setSelection(const std::optional<TerminalSelection>& selection)
{
    holdSelection(selection);
    m_keys->hasSelection = m_selection && !m_selection->isEmpty();
    updateCanvas();
}

void TerminalSurface::setFollowing(bool following)
{
    m_isFollowing = following;
    m_jump->setVisible(!following);
    updateCanvas();
}

void TerminalSurface::scheduleFrame()
{
    // The first output after a key press is the key's echo or the answer to it: it shows on the
    // next turn of the event loop, whenever the last frame was. A key's own repaint does not hold
    // it back, and however fast the keys come, a flood still shows once a frame.
    if (m_keyAwaitsOutput) {
        m_keyAwaitsOutput = false;
        m_frameTimer.start(0);
        return;
    }
    if (m_frameTimer.isActive())
        return;
    // Right away after a quiet spell; during a flood once a frame.
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : m_frameInterval;
    m_frameTimer.start(int(std::max<qint64>(0, m_frameInterval - since)));
}

void TerminalSurface::setFrameInterval(int milliseconds)
{
    m_frameInterval = std::max(0, milliseconds);
    if (m_frameTimer.isActive()) {
        m_frameTimer.stop();
        scheduleFrame();
    }
}

void TerminalSurface::updateCanvas()
{
    m_frameTimer.stop();
    m_sinceFrame.start();
    followDroppedLines();
    TerminalCanvas::Inputs inputs;
    inputs.model = m_model;
    inputs.isFocused = m_isFocused;
    inputs.revision = m_model->engine().revision();
    inputs.scale = Typography::shared().scale();
    inputs.pureBlack = TerminalAppearance::shared().isPureBlack();
    inputs.composing = m_model->composing();
    inputs.selection = m_selection;
    inputs.isFollowing = m_isFollowing;
    m_keys->hasSelection = m_selection && !m_selection->isEmpty();
    m_canvas->updateCanvas(inputs);
}

void TerminalSurface::input(const QByteArray& bytes)
{
    // Which input these belong to: a click or a turn to another session begins the next.
    const std::uint64_t typedIn = TypingWatch::of().input();
    if (onTyped)
        onTyped();
    if (onReconnect) {
        // A dead pane: any key that sends something reconnects, and goes nowhere itself. The
        // reconnection makes the pane refresh its callbacks, this one among them.
        m_model->dropWakingKeys(bytes, typedIn);
        const auto reconnect = onReconnect;
        reconnect(true);
        return;
    }
    m_isFollowing = true;
    m_jump->hide();
    m_selection.reset();
    updateCanvas();
    m_keyAwaitsOutput = true;
    m_model->type(bytes, typedIn);
}

std::vector<std::u32string> TerminalSurface::documentLines(int first, int last) const
{
    const VTEngine& engine = m_model->engine();
    const int scrollback = int(engine.scrollback().size());
    std::vector<std::u32string> lines;
    for (int number = std::max(0, first); number <= std::max(0, last); ++number) {
        const VTEngine::Row* row = nullptr;
        if (number < scrollback)
            row = &engine.scrollback()[std::size_t(number)];
        else if (number - scrollback < int(engine.buffer().size()))
            row = &engine.buffer()[std::size_t(number - scrollback)];
        if (!row)
            continue;
        std::u32string line;
        for (const VTCell& cell : *row)
            line.push_back(cell.character);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<QString> TerminalSurface::selectedText() const
{
    const auto selection = this->selection();
    if (!selection || selection->isEmpty())
        return std::nullopt;
    const int first = std::min(selection->anchor, selection->focus).line;
    const int last = std::max(selection->anchor, selection->focus).line;
    const QString text = SelectedText::extract(documentLines(first, last), *selection);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool TerminalSurface::copySelection()
{
    const auto text = selectedText();
    if (!text)
        return false;
    QGuiApplication::clipboard()->setText(*text);
    showFlash(localized("복사됨"), QStringLiteral("doc.on.doc"));
    return true;
}

void TerminalSurface::selectAll()
{
    const VTEngine& engine = m_model->engine();
    const int total = int(engine.scrollback().size()) + engine.rows();
    if (total == 0)
        setSelection(std::nullopt);
    else
        setSelection(TerminalSelection{{0, 0}, {total - 1, engine.columns()}});
}

void TerminalSurface::scrapSelection()
{
    if (!onScrap)
        return;
    const auto text = selectedText();
    if (!text)
        return;
    onScrap(*text);
    showFlash(localized("기록판에 담김"), QStringLiteral("tray.and.arrow.down"));
}

void TerminalSurface::showFlash(const QString& text, const QString& icon)
{
    // A newer flash replaces the shown one and gets its own lifetime.
    ++m_flashSeq;
    m_flash = Flash{m_flashSeq, text, icon};
    m_flashLabel->setText(text);
    m_flashLabel->adjustSize();
    m_flashLabel->show();
    m_flashLabel->raise();
    relayout();
    m_flashTimer.start(flashLifetime);
}

QMenu* TerminalSurface::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const auto selection = this->selection();
    const bool hasSelection = selection && !selection->isEmpty();
    using Chord = KeyCatcher::Chord;
    QAction* copy = menu->addAction(localized("복사"), this, [this] { copySelection(); });
    copy->setShortcut(KeyCatcher::sequence(Chord::copy));
    copy->setEnabled(hasSelection);
    QAction* paste = menu->addAction(localized("붙여넣기"), this, [this] { m_keys->paste(); });
    paste->setShortcut(KeyCatcher::sequence(Chord::paste));
    QAction* all = menu->addAction(localized("전체 선택"), this, [this] { selectAll(); });
    all->setShortcut(KeyCatcher::sequence(Chord::selectAll));
    if (onScrap) {
        menu->addSeparator();
        QAction* scrap = menu->addAction(localized("기록판에 붙여 두기"), this, [this] { scrapSelection(); });
        scrap->setShortcut(KeyCatcher::sequence(Chord::scrap));
        scrap->setEnabled(hasSelection);
    }
    for (QAction* action : menu->actions())
        action->setShortcutVisibleInContextMenu(true);
    return menu;
}

void TerminalSurface::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TerminalSurface::resizeEvent(QResizeEvent*)
{
    relayout();
    fit();
}

void TerminalSurface::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fit();
    updateCanvas();
    // Shown by the user's doing (another session, a zoom): the focused terminal takes the keyboard.
    // The window coming back from the taskbar gives the keyboard back to whoever held it.
    if (!event->spontaneous())
        m_keys->claim(m_isFocused);
}

void TerminalSurface::relayout()
{
    m_canvas->setGeometry(rect());
    m_keys->setGeometry(rect());
    m_jump->adjustSize();
    m_jump->move(width() - m_jump->width() - 10, height() - m_jump->height() - 10);
    m_reconnect->adjustSize();
    m_reconnect->move((width() - m_reconnect->width()) / 2, (height() - m_reconnect->height()) / 2);
    m_flashLabel->move((width() - m_flashLabel->width()) / 2, 10);
    m_keys->raise();
    m_jump->raise();
    m_reconnect->raise();
    m_flashLabel->raise();
}

} // namespace tavik
