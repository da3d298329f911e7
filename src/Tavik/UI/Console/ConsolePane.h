#pragma once

#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Features/Console/ConsoleEntry.h"
#include "Tavik/Features/Console/ConsoleScrap.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QListView;
class QMenu;
class QModelIndex;
class QTimer;

namespace tavik {

class AppState;
class ConsoleListModel;
class ConsoleRecorder;
class ConsoleRowDelegate;
class Session;
class TreeKey;
class TreeKeyCatcher;

// One of the two lists a session's console recorder keeps: the commands typed with their output,
// or the scraps put aside from the terminal. Rows open and close their text, a command can be sent
// again, texts are copied, kept as scraps or saved to a file, and the keys move through the list
// while the pane holds the session's focus. The list is a view over a model that follows the
// recorder once a frame: rows are painted, only the ones on screen, and only an opened text has
// widgets of its own.
class ConsolePane : public QWidget {
    Q_OBJECT

public:
    enum class Tab { commands, scraps };

    static constexpr int longTextThreshold = 4000;
    static constexpr int scrapHeadLength = 200;
    static constexpr int pageStep = 15;

    ConsolePane(AppState& state, std::shared_ptr<Session> session, std::shared_ptr<ConsoleRecorder> console,
                bool embedded, std::optional<Tab> forcedTab, PaneID paneID, int displayCap,
                QWidget* parent = nullptr);
    ~ConsolePane() override;

    // --- texts and files ---------------------------------------------------------------------
    // The number of user-perceived characters.
    static qsizetype characterCount(const QString& text);
    // The first n user-perceived characters.
    static QString characterPrefix(const QString& text, qsizetype n);
    // More than 4,000 characters.
    static bool isLong(const QString& text);
    struct ScrapHead {
        QString head;      // the first 200 characters
        QString firstLine; // the head up to its first line feed
        bool canExpand = false;
    };
    static ScrapHead scrapHead(const QString& text);
    static QString rowTime(const QDateTime& date);
    static QString fileDate(const QDateTime& date);
    static QString commandHistoryFile(const QVector<ConsoleEntry>& entries);
    static QString scrapsFile(const QVector<ConsoleScrap>& scraps);
    enum class Saved { history, scraps, excerpt };
    // The site name with "/" and NUL replaced, then what is saved.
    static QString suggestedName(const QString& siteName, Saved what);

    // Asks where to save, with the suggested name; none when cancelled. A save panel by default.
    std::function<std::optional<QString>(const QString& suggested)> chooseSaveFile;
    // Writes the text, UTF-8 without a byte-order mark, atomically; a failure becomes the banner,
    // with the path and the reason.
    void save(const QString& text, const QString& suggested);
    void saveEntries();
    void saveScraps();

    // --- view state and actions ---------------------------------------------------------------
    Tab tab() const { return m_tab; }
    const std::optional<QUuid>& selectedEntryID() const { return m_selectedEntryID; }
    const std::optional<QUuid>& selectedScrapID() const { return m_selectedScrapID; }
    const QSet<QUuid>& expanded() const { return m_expanded; }
    const QSet<QUuid>& expandedScraps() const { return m_expandedScraps; }
    void toggle(const ConsoleEntry& entry);
    void toggleScrap(const ConsoleScrap& scrap);
    // Writes the entry's command and a carriage return; an entry without a command sends nothing.
    void resend(const ConsoleEntry& entry);
    // A scrap goes out as a paste, through the session's paste guard.
    void sendScrap(const ConsoleScrap& scrap);
    void handle(const TreeKey& key);
    // A click on a row: select it and take the focus; a double click also opens or closes it.
    void clickEntry(const QUuid& id, bool isDouble);
    void clickScrap(const QUuid& id, bool isDouble);

    // Menus, built afresh each time; the caller owns them.
    QMenu* paneMenu(QWidget* parent = nullptr);
    QMenu* entryMenu(const ConsoleEntry& entry, QWidget* parent = nullptr);
    QMenu* scrapMenu(const ConsoleScrap& scrap, QWidget* parent = nullptr);

    // The list, its rows and the empty-list note.
    QListView* listView() const { return m_list; }
    ConsoleListModel* model() const { return m_model; }
    QModelIndex indexOf(const QUuid& id) const;
    // The widget that shows an opened output or scrap; none while it is closed or off screen.
    QWidget* openView(const QUuid& id) const;
    // The height of a row's opened text at a width, built or not; 0 while the row is closed.
    int openViewHeight(int row, int width) const;
    QLabel* emptyNote() const { return m_emptyNote; }
    TreeKeyCatcher* keyCatcher() const { return m_keys; }
    // The display of an opened text, indented on its leading side.
    QWidget* expandedText(const QString& text, int leading, QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshKeys();
    void refreshNote();
    // Gives every opened row its text widget (and takes it from closed ones); `changedID` is a row
    // whose text changed.
    void syncOpenViews(const std::optional<QUuid>& changedID = std::nullopt);
    // Builds the views of the opened rows on screen and lets go of the others'.
    void syncVisibleViews();
    // The text an opened row shows; none while it is closed.
    const QString* openText(int row) const;
    QWidget* makeOpenView(const QUuid& id);
    // The holder of an opened command output, round its text.
    static QWidget* holdOutput(QWidget* text);
    // The display of an opened text whose links copy and save whole() as it is when clicked.
    QWidget* expandedText(const QString& text, std::function<QString()> whole, int leading, QWidget* parent);
    // The display of `shown`: a label, or the long view with the links (and the note when noted).
    QWidget* textDisplay(const QString& shown, bool isLongText, bool noted, std::function<QString()> whole,
                         int leading, QWidget* parent);
    static int heightOf(QWidget* view, int width);
    // The height of the short display of a text, on the stand-in.
    int heightOfShort(const QString& text, int width) const;
    // The number of lines of a short text whose lines all fit unwrapped at a row width; 0 otherwise.
    int unwrappedLines(const QString& text, int width) const;
    // Puts a changed text into an opened view; false when the view must be made again.
    bool showIn(QWidget* view, const QString& text);
    void countChanged(int count);
    void scrollToEntry(const QUuid& id);
    void scrollToBottom();
    static void copy(const QString& text);
    void focusPane();
    std::optional<ConsoleEntry> entry(const QUuid& id) const;
    std::optional<ConsoleScrap> scrap(const QUuid& id) const;

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    std::shared_ptr<ConsoleRecorder> m_console;
    Tab m_tab;
    PaneID m_paneID;
    int m_displayCap;
    std::optional<QUuid> m_selectedEntryID;
    std::optional<QUuid> m_selectedScrapID;
    QSet<QUuid> m_expanded;
    QSet<QUuid> m_expandedScraps;
    qsizetype m_shownCount = -1;

    ConsoleListModel* m_model = nullptr;
    ConsoleRowDelegate* m_delegate = nullptr;
    QListView* m_list = nullptr;
    QHash<QUuid, QPointer<QWidget>> m_openViews;
    // Opened rows off screen have no widgets: their heights are measured on stand-ins of the same
    // make (made once, never shown) and kept while the text, the width and the scale stay.
    struct Measured {
        qsizetype textSize = -1;
        int width = -1;
        double scale = 0;
        int height = 0;
    };
    mutable QHash<QUuid, Measured> m_measured;
    mutable std::unique_ptr<QWidget> m_shortStandIn;
    mutable std::unique_ptr<QWidget> m_longStandIn[2];
    mutable double m_standInScale = 0;
    // Heights of short displays of n unwrapped lines, by row width and scale.
    mutable QHash<std::pair<int, double>, QHash<int, int>> m_heightByLines;
    QSet<QUuid> m_laidOutOpen;
    // An opened output that grows is shown afresh a few times a second, not on every chunk.
    QTimer* m_openRefresh = nullptr;
    std::optional<QUuid> m_grownID;
    QLabel* m_emptyNote = nullptr;
    TreeKeyCatcher* m_keys = nullptr;
    bool m_pressedDouble = false;
};

} // namespace tavik
