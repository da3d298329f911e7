#include "Tavik/UI/Sheets/ManifestSuggestion.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/Features/Files/ManifestBuilder.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Sheets/StaleKeyGuard.h"
#include "Tavik/UI/Widgets/ContentScrollArea.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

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
    // buttons on the screen.
    auto* scroll = new ContentScrollArea(this);
    m_box = new QWidget(scroll);
    m_box->setAutoFillBackground(true);
    QPalette palette = m_box->palette();
    palette.setColor(QPalette::Window, ViewStyle::textBackground(palette));
    m_box->setPalette(palette);
    m_rows = new QVBoxLayout(m_box);
    m_rows->setContentsMargins(8, 8, 8, 8);
    m_rows->setSpacing(2);
    scroll->setWidget(m_box);
    stack->addWidget(scroll, 1);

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
    return m_rows->count();
}

void ManifestSuggestion::rebuild()
{
    const QList<TransferItemPtr> sent = uploads();
    m_title->setText(title(int(sent.size()), directoryCount(sent)));
    // Uploads finish one at a time while the sheet is open: the rows already shown stay, and only the
    // new ones are made. A list that changed otherwise is shown afresh.
    const bool extends =
        sent.size() >= m_shown.size() && std::equal(m_shown.cbegin(), m_shown.cend(), sent.cbegin());
    if (!extends) {
        while (QLayoutItem* item = m_rows->takeAt(0)) {
            if (QLayout* row = item->layout()) {
                while (QLayoutItem* part = row->takeAt(0)) {
                    delete part->widget();
                    delete part;
                }
            }
            delete item;
        }
        m_shown.clear();
    }
    for (qsizetype index = m_shown.size(); index < sent.size(); ++index) {
        const TransferItemPtr& item = sent[index];
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(text(DisplayName::of(PathWords::lastComponent(item->localPath())), 11, QFont::Normal,
                            Tone::primary, true));
        row->addWidget(symbol(QStringLiteral("arrow.right"), toneColor(Tone::tertiary), 9));
        auto* folder = new ElidedLabel(Qt::ElideLeft, m_box);
        folder->setText(DisplayName::of(PathWords::parent(item->remotePath())));
        scaled(folder, 11, QFont::Normal, true);
        setForeground(folder, toneColor(Tone::secondary));
        row->addWidget(folder, 1);
        m_rows->addLayout(row);
        m_shown.append(item);
    }
}

void ManifestSuggestion::decline()
{
    m_state.setManifestSuggestion(nullptr);
    m_session->transfers()->closeBatch();
}

} // namespace tavik
