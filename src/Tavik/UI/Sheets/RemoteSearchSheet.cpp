/*
 * Searches a session's server by name and takes the user to a match in its remote tree. The
 * constructor builds the widgets once; follow() then redraws them from the query, message, results
 * and selection. search() checks the query and the connection and starts the coroutine
 * runSearch(), which stores the answer and emits searchFinished(). A generation number ties each
 * answer to the search that asked for it. Closing the sheet and revealing a match both end by
 * clearing the remote search session in the app state.
 */
#include "Tavik/UI/Sheets/RemoteSearchSheet.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Features/Files/ServerTransportFind.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/UI/Widgets/ActivityIndicator.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

namespace tavik {

RemoteSearchSheet::RemoteSearchSheet(AppState& state, std::shared_ptr<Session> session, QWidget* parent)
    : SheetBody(parent), m_state(state), m_session(std::move(session))
{
    setFixedSize(560, 420);

    auto* stack = column(0, 0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbol(QStringLiteral("magnifyingglass"), toneColor(Tone::secondary), 15));
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(localized("이름으로 찾기"));
    m_field->setFrame(false);
    scaled(m_field, 15);
    row->addWidget(m_field, 1);
    m_progress = new ActivityIndicator(12, this);
    row->addWidget(m_progress);
    m_find = button(localized("찾기"));
    row->addWidget(m_find);
    header->addLayout(row);
    // Elided on the left, so that a path too long for the sheet keeps its last folders in view.
    m_path = new ElidedLabel(Qt::ElideLeft, this);
    m_path->setObjectName(QStringLiteral("searchFolder"));
    scaled(m_path, 11, QFont::Normal, true);
    setForeground(m_path, toneColor(Tone::tertiary));
    header->addWidget(m_path);
    stack->addLayout(header);
    stack->addWidget(divider());

    m_content = new QStackedWidget(this);
    m_messageLabel = text(QString(), 13, QFont::Normal, Tone::secondary);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_messageLabel->setContentsMargins(14, 14, 14, 14);
    m_content->addWidget(m_messageLabel);
    m_list = new QListWidget(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setTextElideMode(Qt::ElideLeft);
    // The list measures one row and takes its height for the others, which keeps hundreds of
    // matches cheap to lay out.
    m_list->setUniformItemSizes(true);
    scaled(m_list, 13, QFont::Normal, true);
    m_content->addWidget(m_list);
    m_hint = text(localized("서버에서 find를 돌린다. 목록을 내려받아 거르는 것보다 훨씬 빠르다."), 13,
                  QFont::Normal, Tone::tertiary);
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_hint->setContentsMargins(14, 14, 14, 14);
    m_content->addWidget(m_hint);
    stack->addWidget(m_content, 1);
    stack->addWidget(divider());

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    m_count = text(QString(), 11, QFont::Normal, Tone::secondary);
    footer->addWidget(m_count);
    footer->addStretch(1);
    m_close = cancelRoleButton(localized("닫기"));
    m_open = button(localized("트리에서 열기"));
    footer->addWidget(m_close);
    footer->addWidget(m_open);
    stack->addLayout(footer);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        follow();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &RemoteSearchSheet::search);
    connect(m_find, &QPushButton::clicked, this, &RemoteSearchSheet::search);
    connect(m_close, &QPushButton::clicked, this, &RemoteSearchSheet::closeSheet);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_selection)
            reveal(*m_selection);
    });
    // Rows are filled from m_results in the same order, so a row number is also an index there.
    // With no current row the list reports -1, which clears the selection.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_selection =
            row >= 0 && row < m_results.size() ? std::optional<QString>(m_results.at(row)) : std::nullopt;
        m_open->setEnabled(m_selection.has_value());
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { reveal(item->text()); });
    FileTreeModel* tree = m_session->remoteTree().get();
    // The folder shown comes from the tree's current path, so both signals refresh it. The loop
    // needs them to have the same type.
    for (auto signal : {&FileTreeModel::rootsChanged, &FileTreeModel::selectedIDChanged})
        connect(tree, signal, this, &RemoteSearchSheet::follow);
    // Nothing is typed or found yet, so this first call shows the hint and disables the find and
    // open buttons.
    follow();
}

const QString& RemoteSearchSheet::query() const
{
    return m_query;
}

// Goes through the field, whose textChanged handler stores the query and calls follow(). Setting
// the text it already holds emits nothing, and then nothing has to change.
void RemoteSearchSheet::setQuery(const QString& query)
{
    m_field->setText(query);
}

// Selects a path among the present results; a path not listed, or none, clears the selection. The
// row handler runs only when the row changes: after a search that no longer lists the selected
// path the row is already -1, so the member and the button are set here as well.
void RemoteSearchSheet::setSelection(const std::optional<QString>& path)
{
    const qsizetype row = path ? m_results.indexOf(*path) : -1;
    m_list->setCurrentRow(int(row));
    m_selection = row >= 0 ? path : std::nullopt;
    m_open->setEnabled(m_selection.has_value());
}

void RemoteSearchSheet::showEvent(QShowEvent* event)
{
    SheetBody::showEvent(event);
    m_field->setFocus();
}

void RemoteSearchSheet::closeSheet()
{
    m_state.setRemoteSearchSession(nullptr);
}

QString RemoteSearchSheet::shownContent() const
{
    if (m_content->currentWidget() == m_messageLabel)
        return m_messageLabel->text();
    if (m_content->currentWidget() == m_hint)
        return m_hint->text();
    return m_results.join(QLatin1Char('\n'));
}

// The find button gives way to the progress mark while a search runs, yet Return in the field can
// still start a newer one. A message goes before results: a search without a connection leaves the
// old results in place and shows its message instead of the list.
void RemoteSearchSheet::follow()
{
    m_path->setText(DisplayName::of(m_session->remoteTree()->currentPath()));
    m_progress->setVisible(m_isSearching);
    m_find->setVisible(!m_isSearching);
    m_find->setEnabled(!trimmedSpaces(m_query).isEmpty());
    if (m_message) {
        m_messageLabel->setText(*m_message);
        m_content->setCurrentWidget(m_messageLabel);
    } else if (!m_results.isEmpty()) {
        m_content->setCurrentWidget(m_list);
    } else {
        m_content->setCurrentWidget(m_hint);
    }
    m_count->setVisible(!m_results.isEmpty());
    m_count->setText(localized("%1개").arg(m_results.size()));
    m_open->setEnabled(m_selection.has_value());
}

void RemoteSearchSheet::search()
{
    const QString name = trimmedSpaces(m_query);
    // Return gets here even while the find button is disabled, so a blank name is turned away here
    // too.
    if (name.isEmpty())
        return;
    const auto& transport = m_session->embeddedTransport();
    if (!m_session->state().isConnected() || !transport) {
        // A search still running belongs to a connection that has gone: it stops here, and its
        // answer, should one come, is dropped.
        ++m_searchGeneration;
        m_isSearching = false;
        m_message = localized("아직 연결되지 않았다");
        follow();
        return;
    }
    // This state is set before runSearch() is called, because a QCoro task runs at once up to its
    // first suspension and could even finish inside the call. The old results stay listed until
    // the new answer comes.
    m_isSearching = true;
    m_message = std::nullopt;
    follow();
    runSearch(QPointer<RemoteSearchSheet>(this), m_session, name, m_session->remoteTree()->currentPath(),
              ++m_searchGeneration);
}

// The sheet may be gone when the answer arrives, or a newer search may have started since; then
// the answer is dropped (and the newer search keeps the sheet searching).
QCoro::Task<> RemoteSearchSheet::runSearch(QPointer<RemoteSearchSheet> self, std::shared_ptr<Session> session,
                                           QString name, QString under, quint64 generation)
{
    // The function is static and takes its arguments by value: they live in the coroutine's frame,
    // so the search needs nothing of the sheet while it waits, and `self` is checked before it is
    // used.
    QStringList found;
    std::optional<QString> failure;
    // Both handlers turn an exception into a message. If one escaped, m_isSearching would not be
    // reset below and the sheet would go on searching.
    try {
        found = co_await ServerTransportFind::find(session->embeddedTransport(), name, under, resultLimit);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = localized("서버에 명령을 보내지 못했다");
    }
    // A dropped answer emits no searchFinished(). If search 2 starts while search 1 runs, the
    // counter stands at 2 and answer 1 ends here.
    if (!self || self->m_searchGeneration != generation)
        co_return;
    if (failure) {
        self->m_message = *failure;
        self->m_results.clear();
    } else {
        self->m_results = found;
        self->m_message =
            found.isEmpty() ? std::optional<QString>(localized("맞는 것이 없다")) : std::nullopt;
    }
    self->m_isSearching = false;
    // A search never changes the selection; the row is shown selected when it is still listed.
    {
        // With the list's signals on, clear() could report row -1, and the handler would wipe
        // m_selection.
        const QSignalBlocker quiet(self->m_list);
        self->m_list->clear();
        self->m_list->addItems(self->m_results);
        // indexOf() gives -1 for a path no longer listed: no row is marked then, but m_selection
        // is kept and the open button still acts on it.
        if (self->m_selection)
            self->m_list->setCurrentRow(int(self->m_results.indexOf(*self->m_selection)));
    }
    self->follow();
    emit self->searchFinished();
}

QString RemoteSearchSheet::folderOf(const QString& path)
{
    const QString folder = PathWords::parent(path);
    return folder.isEmpty() ? path : folder;
}

// Opens the folder that holds the match. The session in the app state is cleared last, since that
// is what closes the sheet, and `path` may refer to its own m_selection.
void RemoteSearchSheet::reveal(const QString& path)
{
    m_session->remoteTree()->reveal(folderOf(path));
    m_session->setFocus(PaneID::remoteFiles);
    m_state.setRemoteSearchSession(nullptr);
}

} // namespace tavik
