/*
 * Turns a computed manifest plan into a sheet the user can accept or cancel. rows() flattens the
 * plan's three lists into uniform symbol, name and detail rows, and the constructor lays them out
 * in a scrolling list between a header with the summary and the buttons. The symbol string is also
 * what tells the kinds of row apart when they are tinted. Sending and cancelling are left to the
 * two callbacks.
 */
#include "Tavik/UI/Sheets/ManifestPlanSheet.h"

#include "Tavik/App/Localized.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/UI/Widgets/ElidedLabel.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavik {

// The detail means something different per kind: the remote path for a file to send, the plan's
// own reason for a skipped one, a fixed message for a missing one.
QList<ManifestPlanSheet::Row> ManifestPlanSheet::rows(const ManifestRunner::Plan& plan)
{
    QList<Row> out;
    for (const auto& entry : plan.toSend)
        out.append({QStringLiteral("arrow.up"), DisplayName::of(PathWords::lastComponent(entry.localPath)),
                    DisplayName::of(entry.remotePath)});
    for (const auto& skipped : plan.skipped)
        out.append({QStringLiteral("equal"),
                    DisplayName::of(PathWords::lastComponent(skipped.entry.localPath)), skipped.reason});
    for (const auto& entry : plan.missing)
        out.append({QStringLiteral("exclamationmark.triangle.fill"),
                    DisplayName::of(PathWords::lastComponent(entry.localPath)),
                    localized("로컬에 파일이 없다")});
    return out;
}

ManifestPlanSheet::ManifestPlanSheet(PendingManifest pending, std::function<void()> onRun,
                                     std::function<void()> onCancel, QWidget* parent)
    : SheetBody(parent), m_pending(std::move(pending))
{
    setFixedWidth(sheetWidth);
    // Read through m_pending because the parameter has already been moved from. The session is
    // dereferenced unchecked, so a pending manifest must carry one.
    const Session& session = *m_pending.session;

    auto* stack = column(18, 12);
    stack->addLayout(row({riskMark(session.settings().risk, session.settings().color),
                          text(m_pending.manifest.name, 15, QFont::DemiBold),
                          text(session.site().name, 11, QFont::Normal, Tone::secondary, true)},
                         8));

    m_summary = text(ManifestRunner::summary(m_pending.plan), 13, QFont::Normal, Tone::secondary);
    stack->addWidget(m_summary);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* box = new QWidget(scroll);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, ViewStyle::textBackground(palette));
    box->setPalette(palette);
    auto* list = new QVBoxLayout(box);
    list->setContentsMargins(8, 8, 8, 8);
    list->setSpacing(3);
    for (const Row& entry : rows(m_pending.plan)) {
        // Tints follow the symbols set in rows(): the arrow stays primary, "equal" is dimmed, and
        // whatever else comes is orange. A new symbol there would therefore look like a missing
        // file until it gets a branch here.
        QColor tint = toneColor(Tone::primary);
        if (entry.symbol == QLatin1String("equal"))
            tint = toneColor(Tone::secondary);
        else if (entry.symbol != QLatin1String("arrow.up"))
            tint = ViewStyle::orange();
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        QLabel* mark = symbol(entry.symbol, tint, 9);
        mark->setFixedWidth(12);
        mark->setAlignment(Qt::AlignCenter);
        row->addWidget(mark);
        row->addWidget(text(entry.name, 11, QFont::Normal, Tone::primary, true));
        // Cut at the start, so a long remote path still shows its last components.
        auto* detail = new ElidedLabel(Qt::ElideLeft, box);
        detail->setText(entry.detail);
        scaled(detail, 10, QFont::Normal, true);
        setForeground(detail, toneColor(Tone::tertiary));
        row->addWidget(detail, 1);
        row->addSpacing(4);
        list->addLayout(row);
    }
    list->addStretch(1);
    scroll->setWidget(box);
    scroll->setMaximumHeight(maximumListHeight);
    // Measured only after the rows are in. Rows needing 100 pixels give a minimum of 100; rows
    // needing 900 give 240, equal to the maximum, and the rest scrolls.
    scroll->setMinimumHeight(std::min(box->sizeHint().height(), int(maximumListHeight)));
    stack->addWidget(scroll);

    m_cancel = cancelRoleButton(localized("취소"));
    m_run = defaultButton(localized("보내기"));
    m_run->setEnabled(!m_pending.plan.toSend.isEmpty());
    stack->addLayout(buttonRow({m_cancel, m_run}));
    onClick(m_cancel, onCancel);
    // An empty std::function throws when called, so onRun is tested first.
    connect(m_run, &QPushButton::clicked, this, [this, onRun] {
        if (!m_pending.plan.toSend.isEmpty() && onRun)
            onRun();
    });
}

} // namespace tavik
