#pragma once

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/UI/Sheets/SheetBody.h"

#include <memory>

class QLineEdit;
class QListView;

namespace tavik {

class AppState;
class ManifestSuggestionRows;
class Session;

// Offers, right after files went up into several remote folders, to save that upload as a
// manifest of the site, with a proposed name and the list of what was sent.
class ManifestSuggestion : public SheetBody {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;

    ManifestSuggestion(AppState& state, std::shared_ptr<Session> session, QWidget* parent = nullptr);

    const std::shared_ptr<Session>& session() const { return m_session; }
    QString name() const;
    // What the last batch offers: its distinct successful file uploads, in batch order.
    QList<TransferItemPtr> uploads() const;
    static int directoryCount(const QList<TransferItemPtr>& uploads);
    static QString title(int uploads, int directories);

    QLineEdit* nameField() const { return m_name; }
    QLabel* titleLabel() const { return m_title; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* declineButton() const { return m_decline; }
    int listedRows() const;
    const ManifestSuggestionRows& rows() const { return *m_rows; }
    QListView* list() const { return m_list; }

private:
    void rebuild();
    void decline();

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    QLineEdit* m_name = nullptr;
    QLabel* m_title = nullptr;
    ManifestSuggestionRows* m_rows = nullptr;
    QListView* m_list = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_decline = nullptr;
};

} // namespace tavik
