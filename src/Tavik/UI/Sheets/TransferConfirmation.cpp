/*
 * Builds the sheet that asks before a pending transfer goes ahead. The constructor lays out
 * everything once, top to bottom: the site and its risk, the item's name, a folder's size, the
 * direction with both ends, a note on root rights where needed, and the two buttons. What it shows
 * is read from the stored pending transfer, and the answer leaves only through the two callbacks.
 * A folder without a measured scope shows a spinner and can't be confirmed, while cancelling stays
 * possible.
 */
#include "Tavik/UI/Sheets/TransferConfirmation.h"

#include "Tavik/App/Localized.h"
#include "Tavik/Core/CatalogueEnum.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Sheets/StaleKeyGuard.h"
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
    // Folders are settled first, so a folder upload that also overwrites is still labelled as a
    // whole folder, not as an overwrite.
    if (pending.item->isDirectory())
        return pending.item->direction() == TransferDirection::download ? localized("폴더 통째로 받기")
                                                                        : localized("폴더 통째로 보내기");
    return pending.overwrites ? localized("덮어쓰기") : localized("업로드");
}

bool TransferConfirmation::needsElevationNote(const PendingTransfer& pending)
{
    // The direction is tested first, so a download never asks the session's queue about elevation.
    return pending.item->direction() == TransferDirection::upload &&
           pending.session->transfers()->needsElevation(pending.item->remotePath());
}

TransferConfirmation::TransferConfirmation(PendingTransfer pending, std::function<void()> onConfirm,
                                           std::function<void()> onCancel, QWidget* parent)
    : SheetBody(parent), m_pending(std::move(pending))
{
    setFixedWidth(sheetWidth);
    // Only a risky target asks: keys typed on after the command, Return that confirms among them,
    // are not an answer.
    new StaleKeyGuard(*this);
    // Read from the member, since the parameter was moved from in the initializer list. These
    // references point into what m_pending refers to and are used only while the sheet is being
    // built.
    const Session& session = *m_pending.session;
    const TransferItem& item = *m_pending.item;
    const QColor siteColour = color(session.settings().color);

    auto* stack = column(18, 12);

    QLabel* mark = symbol(QStringLiteral("triangle.fill"), siteColour, 13);
    QLabel* risk = text(title(session.settings().risk), 13, QFont::Bold);
    setForeground(risk, siteColour);
    stack->addLayout(row({mark, risk, text(session.site().name, 13, QFont::DemiBold)}, 8));

    stack->addLayout(
        row({symbol(item.isDirectory() ? QStringLiteral("folder.fill") : QStringLiteral("doc"),
                    toneColor(Tone::secondary), 15),
             text(DisplayName::of(PathWords::lastComponent(item.localPath())), 15, QFont::DemiBold)},
            6));

    // A folder has two states here: not yet measured, or measured with a summary. A single file
    // matches neither branch, so m_scope, and with it scopeLabel(), stays null for files and for
    // unmeasured folders.
    if (item.isDirectory() && !m_pending.scope) {
        stack->addLayout(row({new ActivityIndicator(12, this),
                              text(localized("규모를 세는 중"), 11, QFont::Normal, Tone::secondary)},
                             6));
    } else if (item.isDirectory()) {
        m_scope = text(m_pending.scope->summary(), 13, QFont::Medium);
        m_scope->setObjectName(QStringLiteral("scope"));
        // A large folder, or one that could not be counted or read whole, is worth the user's attention.
        const bool notable = !m_pending.scope->isCounted || m_pending.scope->unreadFolder ||
                             m_pending.scope->fileCount >= largeFileCount;
        // With a complete count, 500 files stay in the secondary tone and 501 take the site's
        // colour. An unfinished count or an unread folder takes it at any number.
        setForeground(m_scope, notable ? siteColour : toneColor(Tone::secondary));
        stack->addWidget(m_scope);
    }

    // Which way it goes, and both ends: where it is, then where it lands.
    const bool download = item.direction() == TransferDirection::download;
    QLabel* direction =
        text(download ? localized("다운로드 · 서버 → 이 컴퓨터") : localized("업로드 · 이 컴퓨터 → 서버"), 13,
             QFont::Medium);
    direction->setObjectName(QStringLiteral("direction"));
    stack->addWidget(direction);
    const auto end = [&](const QString& side, const QString& path, const QString& name) {
        QTextEdit* shown = selectable(DisplayName::of(path), 11);
        shown->setObjectName(name);
        stack->addLayout(row({text(side, 11, QFont::Normal, Tone::secondary), shown}, 6));
    };
    const QString server = localized("서버");
    const QString here = localized("이 컴퓨터");
    // The object names follow the flow, not the machine: for a download "from" holds the remote
    // path and "to" the local one, and an upload swaps them.
    end(download ? server : here, download ? item.remotePath() : item.localPath(), QStringLiteral("from"));
    end(download ? here : server, download ? item.localPath() : item.remotePath(), QStringLiteral("to"));

    if (needsElevationNote(m_pending)) {
        auto* note = new QHBoxLayout;
        note->setSpacing(6);
        // Top alignment keeps the lock beside the first line when the words, which take the
        // remaining width, wrap.
        note->addWidget(symbol(QStringLiteral("lock.fill"), toneColor(Tone::secondary), 11), 0, Qt::AlignTop);
        QLabel* words = markup(
            localized("이 경로는 root 권한이 필요하다. 임시 자리에 올린 뒤 `sudo install`로 옮긴다."), 11);
        words->setObjectName(QStringLiteral("elevation"));
        note->addWidget(words, 1);
        stack->addLayout(note);
    }

    m_cancel = cancelRoleButton(localized("취소"));
    m_confirm = defaultButton(confirmLabel(m_pending));
    // The same condition as the spinner above: a file can be confirmed at once, a folder only with
    // a scope. A scope that is present but not fully counted is enough.
    m_confirm->setEnabled(!(item.isDirectory() && !m_pending.scope));
    stack->addLayout(buttonRow({m_cancel, m_confirm}));
    onClick(m_cancel, onCancel);
    onClick(m_confirm, onConfirm);
}

} // namespace tavik
