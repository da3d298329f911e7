#include "Tavik/UI/Sheets/TransferConfirmation.h"

#include "Tavik/App/Localized.h"
#include "Tavik/Core/CatalogueEnum.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/TransferQueue.h"
#include "Tavik/UI/Widgets/ActivityIndicator.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tavik {

QString TransferConfirmation::confirmLabel(const PendingTransfer& pending)
{
    if (pending.item->isDirectory())
        return localized("폴더 통째로 보내기");
    return pending.overwrites ? localized("덮어쓰기") : localized("업로드");
}

bool TransferConfirmation::needsElevationNote(const PendingTransfer& pending)
{
    return pending.item->direction() == TransferDirection::upload &&
           pending.session->transfers()->needsElevation(pending.item->remotePath());
}

TransferConfirmation::TransferConfirmation(PendingTransfer pending, std::function<void()> onConfirm,
                                           std::function<void()> onCancel, QWidget* parent)
    : SheetBody(parent), m_pending(std::move(pending))
{
    setFixedWidth(sheetWidth);
    const Session& session = *m_pending.session;
    const TransferItem& item = *m_pending.item;
    const QColor siteColour = color(session.settings().color);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(12);

    auto* site = new QHBoxLayout;
    site->setSpacing(8);
    site->addWidget(symbol(QStringLiteral("triangle.fill"), siteColour, 13));
    QLabel* risk = text(title(session.settings().risk), 13, QFont::Bold);
    setForeground(risk, siteColour);
    site->addWidget(risk);
    site->addWidget(text(session.site().name, 13, QFont::DemiBold));
    site->addStretch(1);
    stack->addLayout(site);

    auto* itemRow = new QHBoxLayout;
    itemRow->setSpacing(6);
    itemRow->addWidget(symbol(item.isDirectory() ? QStringLiteral("folder.fill") : QStringLiteral("doc"),
                              toneColor(Tone::secondary), 15));
    itemRow->addWidget(text(PathWords::lastComponent(item.localPath()), 15, QFont::DemiBold));
    itemRow->addStretch(1);
    stack->addLayout(itemRow);

    if (item.isDirectory() && !m_pending.scope) {
        auto* measuring = new QHBoxLayout;
        measuring->setSpacing(6);
        measuring->addWidget(new ActivityIndicator(12, this));
        measuring->addWidget(text(localized("규모를 세는 중"), 11, QFont::Normal, Tone::secondary));
        measuring->addStretch(1);
        stack->addLayout(measuring);
    } else if (item.isDirectory()) {
        m_scope = text(m_pending.scope->summary(), 13, QFont::Medium);
        m_scope->setObjectName(QStringLiteral("scope"));
        setForeground(m_scope,
                      m_pending.scope->fileCount >= largeFileCount ? siteColour : toneColor(Tone::secondary));
        stack->addWidget(m_scope);
    }

    stack->addWidget(selectable(item.remotePath(), 11));

    if (needsElevationNote(m_pending)) {
        auto* note = new QHBoxLayout;
        note->setSpacing(6);
        note->addWidget(symbol(QStringLiteral("lock.fill"), toneColor(Tone::secondary), 11), 0, Qt::AlignTop);
        QLabel* words = markup(
            localized("이 경로는 root 권한이 필요하다. 임시 자리에 올린 뒤 `sudo install`로 옮긴다."), 11);
        words->setObjectName(QStringLiteral("elevation"));
        note->addWidget(words, 1);
        stack->addLayout(note);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = cancelRoleButton(localized("취소"));
    m_confirm = defaultButton(confirmLabel(m_pending));
    m_confirm->setEnabled(!(item.isDirectory() && !m_pending.scope));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    stack->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [onCancel] {
        if (onCancel)
            onCancel();
    });
    connect(m_confirm, &QPushButton::clicked, this, [onConfirm] {
        if (onConfirm)
            onConfirm();
    });
}

} // namespace tavik
