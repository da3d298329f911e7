/*
 * Builds the sheet that confirms a batch transfer: site, direction, a shortened list of names, and
 * either a choice between two modes or a fixed note. The choice exists only when the pending
 * transfer is ambiguous, and its buttons and explanation stay null otherwise. Clicks on the mode
 * buttons go through setMode, which keeps m_mode, the checked button and the explanation in step.
 * The confirm button then reports the mode in force at that moment.
 */
#include "Tavik/UI/Sheets/BatchTransferConfirmation.h"

#include "Tavik/App/Localized.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavik {

QString BatchTransferConfirmation::modeExplanation(BatchTransferMode mode)
{
    return mode == BatchTransferMode::selectedOnly
               ? localized("폴더를 만들고, 그 안에 선택한 것만 넣습니다(고르지 않은 것은 그대로 둡니다).")
               : localized("고른 폴더를 하위까지 통째로 옮깁니다.");
}

BatchTransferConfirmation::BatchTransferConfirmation(PendingBatchTransfer pending,
                                                     std::function<void(BatchTransferMode)> onConfirm,
                                                     std::function<void()> onCancel, BatchTransferMode mode,
                                                     int previewLimit, QWidget* parent)
    : SheetBody(parent), m_pending(std::move(pending)), m_mode(mode), m_previewLimit(previewLimit)
{
    setFixedWidth(sheetWidth);
    // Reads m_pending because the parameter has been moved from. The session is dereferenced
    // unchecked, so the pending transfer must carry one.
    const Session& session = *m_pending.session;
    const bool upload = m_pending.direction == TransferDirection::upload;

    auto* stack = column(18, 12);
    stack->addLayout(row({riskMark(session.settings().risk, session.settings().color),
                          text(session.site().name, 13, QFont::DemiBold)},
                         8));

    stack->addLayout(
        row({symbol(upload ? QStringLiteral("arrow.up.circle") : QStringLiteral("arrow.down.circle"),
                    toneColor(Tone::secondary), 15),
             text(upload ? localized("원격으로 올려보냅니다") : localized("로컬로 내려받습니다"), 15,
                  QFont::DemiBold)},
            6));
    stack->addWidget(divider());

    auto* preview = new QVBoxLayout;
    preview->setSpacing(2);
    const QStringList lines = previewLines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // previewLines returns at most m_previewLimit names, so a line at or past that index is
        // the overflow line, which is set apart by a plain, paler label.
        const bool overflow = i >= m_previewLimit;
        if (overflow) {
            preview->addWidget(text(lines.at(i), 10, QFont::Normal, Tone::tertiary));
            continue;
        }
        auto* name = new ElidedLabel(Qt::ElideMiddle, this);
        name->setText(lines.at(i));
        scaled(name, 11, QFont::Normal, true);
        setForeground(name, toneColor(Tone::secondary));
        preview->addWidget(name);
    }
    stack->addLayout(preview);

    if (m_pending.ambiguous) {
        stack->addWidget(divider());
        auto* segments = new QHBoxLayout;
        segments->setSpacing(0);
        auto* group = new QButtonGroup(this);
        m_selectedOnly = button(localized("선택한 것만"));
        m_wholeFolder = button(localized("폴더를 통째로"));
        for (QPushButton* segment : {m_selectedOnly, m_wholeFolder}) {
            segment->setCheckable(true);
            group->addButton(segment);
            segments->addWidget(segment);
        }
        // Exclusive means that checking one segment unchecks the other, so the two never show as
        // chosen together.
        group->setExclusive(true);
        segments->addStretch(1);
        stack->addLayout(segments);
        m_explanation = text(QString(), 10, QFont::Normal, Tone::tertiary);
        m_explanation->setWordWrap(true);
        stack->addWidget(m_explanation);
        connect(m_selectedOnly, &QPushButton::clicked, this,
                [this] { setMode(BatchTransferMode::selectedOnly); });
        connect(m_wholeFolder, &QPushButton::clicked, this,
                [this] { setMode(BatchTransferMode::wholeFolder); });
        // Has to come after both buttons and the label exist: setMode tests only m_selectedOnly
        // before using all three. It checks the initial segment and fills the label, which was
        // created empty.
        setMode(m_mode);
    } else {
        stack->addWidget(
            text(localized("폴더는 통째로(하위까지) 옮깁니다."), 10, QFont::Normal, Tone::tertiary));
    }

    m_cancel = cancelRoleButton(localized("취소"));
    m_confirm = defaultButton(upload ? localized("올려보내기") : localized("내려받기"));
    stack->addLayout(buttonRow({m_cancel, m_confirm}));
    onClick(m_cancel, onCancel);
    connect(m_confirm, &QPushButton::clicked, this, [this, onConfirm] {
        // m_mode is read at the click, not when the sheet was built, so a later choice counts.
        // Without the chooser the answer is wholeFolder, even if the mode passed in was
        // selectedOnly, which matches the note shown.
        if (onConfirm)
            onConfirm(m_pending.ambiguous ? m_mode : BatchTransferMode::wholeFolder);
    });
}

QStringList BatchTransferConfirmation::previewLines() const
{
    // With 10 names and a limit of 8 this gives 8 names and a line counting the other 2. With
    // exactly 8 names there is no extra line.
    QStringList lines = m_pending.names.mid(0, m_previewLimit);
    if (m_pending.names.size() > m_previewLimit)
        lines.append(localized("… 그 외 %1개").arg(m_pending.names.size() - m_previewLimit));
    return lines;
}

void BatchTransferConfirmation::setMode(BatchTransferMode mode)
{
    m_mode = mode;
    // Without the chooser only m_mode changes. setChecked does not emit clicked, so these calls
    // cannot lead back into setMode.
    if (m_selectedOnly) {
        m_selectedOnly->setChecked(mode == BatchTransferMode::selectedOnly);
        m_wholeFolder->setChecked(mode == BatchTransferMode::wholeFolder);
        m_explanation->setText(modeExplanation(mode));
    }
}

// Null when the pending transfer is not ambiguous, since the segments are then never created.
QPushButton* BatchTransferConfirmation::modeButton(BatchTransferMode mode) const
{
    return mode == BatchTransferMode::selectedOnly ? m_selectedOnly : m_wholeFolder;
}

} // namespace tavik
