#pragma once

#include "Tavik/Core/PaneID.h"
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

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace tavik {

class AppState;
class ConsoleRecorder;
class Session;
class TreeKey;
class TreeKeyCatcher;

// One of the two lists a session's console recorder keeps: the commands typed with their output,
// or the scraps put aside from the terminal. Rows open and close their text, a command can be sent
// again, texts are copied, kept as scraps or saved to a file, and the keys move through the list
// while the pane holds the session's focus.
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
    static QString suggestedName(const QString& siteName, Saved what);

    // Asks where to save, with the suggested name; none when cancelled. A save panel by default.
    std::function<std::optional<QString>(const QString& suggested)> chooseSaveFile;
    // Writes the text, UTF-8 without a byte-order mark, atomically; a failure is ignored.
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
    void resend(const ConsoleEntry& entry);
    void handle(const TreeKey& key);
    // A click on a row: select it and take the focus; a double click also opens or closes it.
    void clickEntry(const QUuid& id, bool isDouble);
    void clickScrap(const QUuid& id, bool isDouble);

    // Menus, built afresh each time; the caller owns them.
    QMenu* paneMenu(QWidget* parent = nullptr);
    QMenu* entryMenu(const ConsoleEntry& entry, QWidget* parent = nullptr);
    QMenu* scrapMenu(const ConsoleScrap& scrap, QWidget* parent = nullptr);

    // The row of an item on screen, and the empty-list note.
    QWidget* row(const QUuid& id) const { return m_rows.value(id); }
    QLabel* emptyNote() const { return m_emptyNote; }
    QScrollArea* scrollArea() const { return m_scroll; }
    TreeKeyCatcher* keyCatcher() const { return m_keys; }
    // The display of an opened text, indented on its leading side.
    QWidget* expandedText(const QString& text, int leading, QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void refreshKeys();
    void scrollToEntry(const QUuid& id);
    void scrollToBottom();
    static void copy(const QString& text);
    void focusPane();
    QWidget* makeEntryRow(const ConsoleEntry& entry);
    QWidget* makeScrapRow(const ConsoleScrap& scrap);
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

    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QHash<QUuid, QWidget*> m_rows;
    QLabel* m_emptyNote = nullptr;
    TreeKeyCatcher* m_keys = nullptr;
};

} // namespace tavik
