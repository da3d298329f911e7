/*
 * Builds the sheet that asks before one item is deleted, from the site and item name down to the
 * cancel and confirm buttons. goesToTrash steers most of it: the icon, the sentence, the confirm
 * label and whether a note about folders is added. The two static text functions depend only on
 * the pending delete, so the wording can be had without building a sheet. The sheet deletes
 * nothing itself; the buttons are wired to the callbacks passed in.
 */
#include "Tavik/UI/Sheets/DeleteConfirmation.h"

#include "Tavik/App/Localized.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tavik {

QString DeleteConfirmation::destinationText(const PendingDelete& pending)
{
    // Tested before the source, so a permanent delete gets this warning for local and remote items
    // alike. The asterisks are markup, which the constructor has to render.
    if (!pending.goesToTrash)
        return localized("**되돌릴 수 없다.** 이 사이트는 원격 휴지통이 꺼져 있다.");
    if (pending.source == FileTreeModel::Source::local)
        return localized("맥 휴지통으로 옮깁니다. 휴지통에서 직접 되돌릴 수 있습니다.");
    return localized("서버의 %1 폴더로 옮긴다. 서버에서 직접 되돌릴 수 있다.")
        .arg(QLatin1String(remoteTrashFolder));
}

QString DeleteConfirmation::confirmLabel(const PendingDelete& pending)
{
    return pending.goesToTrash ? localized("휴지통으로") : localized("지우기");
}

DeleteConfirmation::DeleteConfirmation(PendingDelete pending, std::function<void()> onConfirm,
                                       std::function<void()> onCancel, QWidget* parent)
    : SheetBody(parent), m_pending(std::move(pending))
{
    setFixedWidth(sheetWidth);
    // The session is dereferenced without a check, so a pending delete must always carry one.
    const Session& session = *m_pending.session;

    auto* stack = column(18, 12);
    stack->addLayout(row({riskMark(session.settings().risk, session.settings().color),
                          text(session.site().name, 13, QFont::DemiBold)},
                         8));

    stack->addLayout(
        row({symbol(m_pending.isDirectory ? QStringLiteral("folder.fill") : QStringLiteral("doc"),
                    toneColor(Tone::secondary), 15),
             text(DisplayName::of(PathWords::lastComponent(m_pending.path)), 15, QFont::DemiBold)},
            6));

    // The heading shows just the last component; the full path below it tells apart items of the
    // same name in different folders.
    stack->addWidget(selectable(DisplayName::of(m_pending.path), 11));
    stack->addWidget(divider());

    auto* where = new QHBoxLayout;
    where->setSpacing(6);
    if (m_pending.goesToTrash)
        where->addWidget(symbol(QStringLiteral("trash.circle"), toneColor(Tone::secondary), 13), 0,
                         Qt::AlignTop);
    else
        where->addWidget(
            symbol(QStringLiteral("exclamationmark.triangle.fill"), color(session.settings().color), 13), 0,
            Qt::AlignTop);
    // Only the permanent-delete sentence contains ** marks, so it alone goes through markup; text
    // would be the wrong builder for it.
    QLabel* sentence = m_pending.goesToTrash ? text(destinationText(m_pending), 13)
                                             : markup(destinationText(m_pending), 13, Tone::primary);
    sentence->setWordWrap(true);
    sentence->setObjectName(QStringLiteral("destination"));
    where->addWidget(sentence, 1);
    stack->addLayout(where);

    // The note says a folder is deleted only when empty, which concerns permanent deletes; a
    // folder bound for the trash does not get it.
    if (!m_pending.goesToTrash && m_pending.isDirectory) {
        QLabel* note =
            text(localized("폴더는 비어 있을 때만 지워진다 — 앱이 재귀 삭제를 대신 눌러 주지는 않는다."), 11,
                 QFont::Normal, Tone::secondary);
        note->setWordWrap(true);
        stack->addWidget(note);
    }

    m_cancel = cancelRoleButton(localized("취소"));
    m_confirm = defaultButton(confirmLabel(m_pending));
    stack->addLayout(buttonRow({m_cancel, m_confirm}));
    onClick(m_cancel, onCancel);
    onClick(m_confirm, onConfirm);
}

} // namespace tavik
