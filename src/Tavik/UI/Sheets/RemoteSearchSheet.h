#pragma once

#include "Tavik/UI/Sheets/SheetBody.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

class QLineEdit;
class QListWidget;
class QStackedWidget;

namespace tavik {

class AppState;
class ActivityIndicator;
class ElidedLabel;
class Session;

// Finds files and folders by name on a session's server below the remote tree's current folder,
// lists the matches and opens the chosen one's folder in the remote tree.
class RemoteSearchSheet : public SheetBody {
    Q_OBJECT
public:
    static constexpr int resultLimit = 500;

    RemoteSearchSheet(AppState& state, std::shared_ptr<Session> session, QWidget* parent = nullptr);

    const std::shared_ptr<Session>& session() const { return m_session; }
    const QString& query() const;
    void setQuery(const QString& query);
    const QStringList& results() const { return m_results; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& path);

    void search();
    void reveal(const QString& path);
    // The folder a result opens: the path without its last component, or the path itself when
    // that leaves nothing.
    static QString folderOf(const QString& path);

    QLineEdit* field() const { return m_field; }
    QListWidget* list() const { return m_list; }
    QPushButton* findButton() const { return m_find; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* openButton() const { return m_open; }
    QLabel* countLabel() const { return m_count; }
    QLabel* messageLabel() const { return m_messageLabel; }
    QString shownContent() const;

signals:
    void searchFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<> runSearch(QPointer<RemoteSearchSheet> self, std::shared_ptr<Session> session,
                                   QString name, QString under, quint64 generation);
    void closeSheet();
    void follow();

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    QStringList m_results;
    bool m_isSearching = false;
    // Counts the searches started; only the answer of the newest one is shown.
    quint64 m_searchGeneration = 0;
    std::optional<QString> m_message;
    std::optional<QString> m_selection;

    QLineEdit* m_field = nullptr;
    ActivityIndicator* m_progress = nullptr;
    QPushButton* m_find = nullptr;
    ElidedLabel* m_path = nullptr;
    QStackedWidget* m_content = nullptr;
    QLabel* m_messageLabel = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_open = nullptr;
    QString m_query;
};

} // namespace tavik
