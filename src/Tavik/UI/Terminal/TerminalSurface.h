#pragma once

// moc cannot parse <compare>; it needs nothing of the selection type.
#ifndef Q_MOC_RUN
#include "Tavik/Features/Terminal/TerminalSelection.h"
#endif

#include <QElapsedTimer>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;

namespace tavik {

class KeyCatcher;
class TerminalCanvas;
class TerminalModel;

// The terminal grid with its overlays: the canvas, the jump-to-bottom and reconnect buttons, the key
// catcher and the short confirmation after a copy or a scrap; it fits the grid to its size and keeps
// the selection, the following flag and the clipboard operations.
class TerminalSurface : public QWidget {
    Q_OBJECT

public:
    struct Flash {
        int id = 0;
        QString text;
        QString icon;
        friend bool operator==(const Flash&, const Flash&) = default;
    };
    static constexpr int flashLifetime = 400;
    // Output is shown at most once per frame (16 ms), however often it arrives; the first output
    // after a key press shows at once.
    static constexpr int defaultFrameInterval = 16;

    TerminalSurface(std::shared_ptr<TerminalModel> model, QWidget* parent = nullptr);
    ~TerminalSurface() override;

    // Set by the pane on every change of what they depend on.
    // Present only while the pane is dead; `typed` when a key woke it, not the user's click.
    std::function<void(bool typed)> onReconnect;
    // A key was typed into the terminal.
    std::function<void()> onTyped;
    std::function<void(const QString&)> onPaste;
    std::function<void(const QString&)> onScrap; // present only with a console recorder
    std::function<void()> onActivate;
    void setFocused(bool focused);
    bool isFocused() const { return m_isFocused; }
    // The user asked for the terminal: it takes the keyboard while focused.
    void claimKeyboard();
    // Re-reads the pane's callbacks; takes the keyboard while focused only when nothing else in
    // the window holds it.
    void refresh();

    // Columns and rows for a surface size and cell metrics: at least 20 × 5.
    static QSize gridSize(QSizeF size, double cellWidth, double lineHeight);
    // The part of the surface the grid is fitted to: all of it but the scroll bar's width.
    QSizeF gridArea() const;
    void fit();

    // The selection on the text it was made on; none once that text left the scrollback.
    std::optional<TerminalSelection> selection() const;
    void setSelection(const std::optional<TerminalSelection>& selection);
    bool isFollowing() const { return m_isFollowing; }
    void setFollowing(bool following);
    const std::optional<Flash>& flash() const { return m_flash; }
    // Output arrived that the canvas shows at the next frame.
    bool hasPendingFrame() const { return m_frameTimer.isActive(); }
    int frameInterval() const { return m_frameInterval; }
    void setFrameInterval(int milliseconds);

    bool copySelection();
    void selectAll();
    void scrapSelection();
    void input(const QByteArray& bytes);
    // The document lines from first through last that exist, one character per cell.
    std::vector<std::u32string> documentLines(int first, int last) const;

    // Built afresh for each right click.
    QMenu* makeContextMenu(QWidget* parent);

    TerminalCanvas* canvas() const { return m_canvas; }
    KeyCatcher* keyCatcher() const { return m_keys; }
    QPushButton* jumpButton() const { return m_jump; }
    QPushButton* reconnectButton() const { return m_reconnect; }
    QLabel* flashLabel() const { return m_flashLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showFlash(const QString& text, const QString& icon);
    void updateCanvas();
    // New output: the canvas catches up at the next frame.
    void scheduleFrame();
    void relayout();
    std::optional<QString> selectedText() const;
    void holdSelection(const std::optional<TerminalSelection>& selection);
    void followDroppedLines();

    std::shared_ptr<TerminalModel> m_model;
    bool m_isFocused = false;
    // The selection as numbered when the engine had dropped m_selectionDrops lines.
    std::optional<TerminalSelection> m_selection;
    qint64 m_selectionDrops = 0;
    // What the selection covered when it was made, and the revision it was last compared at.
    QString m_selectionText;
    qint64 m_selectionRevision = 0;
    bool m_isFollowing = true;
    std::optional<Flash> m_flash;
    int m_flashSeq = 0;
    QTimer m_flashTimer;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceFrame;
    int m_frameInterval = defaultFrameInterval;
    bool m_keyAwaitsOutput = false; // a key was sent and no output has come since
    TerminalCanvas* m_canvas = nullptr;
    KeyCatcher* m_keys = nullptr;
    QPushButton* m_jump = nullptr;
    QPushButton* m_reconnect = nullptr;
    QLabel* m_flashLabel = nullptr;
};

} // namespace tavik
