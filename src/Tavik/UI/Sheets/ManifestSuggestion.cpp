#include "Tavik/UI/Sheets/ManifestSuggestion.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Features/Files/ManifestBuilder.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Sheets/ManifestSuggestionRowDelegate.h"
#include "Tavik/UI/Sheets/ManifestSuggestionRows.h"
#include "Tavik/UI/Sheets/StaleKeyGuard.h"
#include "Tavik/UI/Widgets/FixedRowsView.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace tavik {

QString ManifestSuggestion::title(int uploads, int directories)
{
    return localized("방금 %1개 파일을 %2곳으로 보냈다").arg(uploads).arg(directories);
}

int ManifestSuggestion::directoryCount(const QList<TransferItemPtr>& uploads)
{
    QSet<QString> folders;
    for (const auto& item : uploads)
        folders.insert(PathWords::parent(item->remotePath()));
    return int(folders.size());
}

ManifestSuggestion::ManifestSuggestion(AppState& state, std::shared_ptr<Session> session, QWidget* parent)
    : SheetBody(parent), m_state(state), m_session(std::move(session))
{
    setFixedWidth(sheetWidth);
    // It comes up by itself when a queue drains: what was being typed then is not a name.
    new StaleKeyGuard(*this);

    auto* stack = column(18, 12);
    m_title = text(QString(), 15, QFont::DemiBold);
    stack->addWidget(m_title);
    QLabel* explanation = text(localized("적하목록으로 저장하면 다음부터 한 번에 보낼 수 있다."), 13,
                               QFont::Normal, Tone::secondary);
    explanation->setWordWrap(true);
    stack->addWidget(explanation);
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(localized("이름"));
    stack->addWidget(m_name);

    // Every upload is listed; past what the screen holds the list scrolls, and the sheet keeps its
    // buttons on the screen. The rows are one height and drawn, not made of widgets: the view lays
    // out and paints only those it shows, so an upload that finishes while the sheet is open costs
    // its own row alone.
    m_rows = new ManifestSuggestionRows(this);
    auto* list = new FixedRowsView(this);
    list->setItemDelegate(new ManifestSuggestionRowDelegate(list));
    list->setModel(m_rows);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Asks for the height of all its rows, which one row's height tells.
    list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, ViewStyle::textBackground(palette));
    list->setPalette(palette);
    m_list = list;
    stack->addWidget(m_list, 1);
    // A new scale gives the rows a new height.
    connect(&Typography::shared(), &Typography::scaleChanged, m_list, [list] {
        list->doItemsLayout();
        list->updateGeometry();
    });

    m_decline = cancelRoleButton(localized("안 만들기"));
    m_save = defaultButton(localized("저장"));
    stack->addLayout(buttonRow({m_decline, m_save}));

    connect(m_decline, &QPushButton::clicked, this, &ManifestSuggestion::decline);
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!trimmedSpaces(name()).isEmpty())
            m_state.saveManifestFromRecent(m_session, name());
    });
    connect(m_name, &QLineEdit::textChanged, this,
            [this] { m_save->setEnabled(!trimmedSpaces(name()).isEmpty()); });
    connect(m_session->transfers().get(), &TransferQueue::lastBatchChanged, this,
            &ManifestSuggestion::rebuild);

    m_name->setText(
        ManifestBuilder::suggestedName(m_session->transfers()->lastBatch(), m_session->site().name));
    m_save->setEnabled(!trimmedSpaces(name()).isEmpty());
    rebuild();
}

QString ManifestSuggestion::name() const
{
    return m_name->text();
}

QList<TransferItemPtr> ManifestSuggestion::uploads() const
{
    return ManifestBuilder::distinctUploads(
        ManifestBuilder::successfulUploads(m_session->transfers()->lastBatch()));
}

int ManifestSuggestion::listedRows() const
{
    return m_rows->rowCount();
}

void ManifestSuggestion::rebuild()
{
    const QList<TransferItemPtr> sent = uploads();
    m_title->setText(title(int(sent.size()), directoryCount(sent)));
    // Uploads finish one at a time while the sheet is open: only the new ones become rows.
    m_rows->show(sent);
}

void ManifestSuggestion::decline()
{
    m_state.setManifestSuggestion(nullptr);
    m_session->transfers()->closeBatch();
}

} // namespace tavik
