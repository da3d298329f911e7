#include "Tavik/UI/Sheets/PasteConfirmation.h"

#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Sheets/PastePreview.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sheets/StaleKeyGuard.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Window/NeighbourViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavik {

namespace {
QString pasteColourStyle(const QColor& color)
{
    return QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb));
}

QPixmap tinted(const QIcon& icon, int size, const QColor& colour)
{
    QPixmap pixmap = icon.pixmap(size);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}
} // namespace

PasteConfirmation::PasteConfirmation(PendingPaste pending, std::function<void()> onConfirm,
                                     std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_pending(std::move(pending)), m_onConfirm(std::move(onConfirm)),
      m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("pasteConfirmation"));
    // It comes up in the middle of what the user was doing (a paste they expected to go): keys typed
    // on from there, Escape that sends the paste among them, are not an answer.
    new StaleKeyGuard(*this);
    setFixedWidth(sheetWidth);
    const Session& session = *m_pending.session;
    const QColor siteColour = color(session.settings().color);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (QWidget* mark = NeighbourViews::riskMark(session.settings().risk, session.settings().color, this))
        header->addWidget(mark);
    m_riskTitle = new PlainLabel(title(session.settings().risk), this);
    m_riskTitle->setStyleSheet(pasteColourStyle(siteColour));
    m_name = new PlainLabel(session.site().name, this);
    m_host = new PlainLabel(session.site().host, this);
    m_host->setStyleSheet(pasteColourStyle(PlatformColors::secondary()));
    // The sheet is only so wide: a long name goes on to the next line rather than past its edge.
    for (QLabel* label : {m_riskTitle, m_name, m_host}) {
        label->setWordWrap(true);
        header->addWidget(label);
    }
    header->addStretch(1);
    column->addLayout(header);

    auto* reasons = new QVBoxLayout;
    reasons->setSpacing(8);
    for (const PasteGuard::Reason& reason : m_pending.reasons) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(3);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(4);
        auto* icon = new QLabel(this);
        m_reasonIcons.append(icon);
        auto* reasonTitle = new PlainLabel(reason.title, this);
        reasonTitle->setStyleSheet(pasteColourStyle(siteColour));
        reasonTitle->setWordWrap(true);
        m_reasonTitles.append(reasonTitle);
        titleRow->addWidget(icon);
        titleRow->addWidget(reasonTitle);
        titleRow->addStretch(1);
        entry->addLayout(titleRow);
        auto* excerpt = new PlainLabel(reason.excerpt, this);
        excerpt->setObjectName(QStringLiteral("excerpt"));
        excerpt->setTextInteractionFlags(Qt::TextSelectableByMouse);
        excerpt->setStyleSheet(pasteColourStyle(PlatformColors::secondary()));
        excerpt->setContentsMargins(20, 0, 0, 0);
        excerpt->setWordWrap(true);
        m_excerpts.append(excerpt);
        entry->addWidget(excerpt);
        reasons->addLayout(entry);
    }
    column->addLayout(reasons);

    m_preview = new PastePreview(m_pending.text, Typography::shared().font(11, true), previewMaxHeight, this);
    m_preview->setObjectName(QStringLiteral("previewText"));
    m_preview->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; }")
                                 .arg(PlatformColors::textBackground().name(QColor::HexArgb),
                                      PlatformColors::separator().name(QColor::HexArgb)));
    // The width the column will give it, so that its height is measured right before it is shown.
    m_preview->resize(sheetWidth - 2 * sheetMargin, m_preview->height());
    column->addWidget(m_preview);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(localized("보내지 않기"), this);
    m_confirm = new QPushButton(localized("그대로 보내기"), this);
    // Return sends nothing unless the send button itself has the focus (an auto-default button
    // takes the default role while focused).
    m_cancel->setDefault(true);
    m_cancel->setAutoDefault(true);
    m_confirm->setAutoDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (m_onConfirm)
            m_onConfirm();
    });
    // Escape, like closing the sheet, means "do not send".
    m_cancel->setProperty(SheetPresenter::cancelRole, true);
    // The sheet opens with the focus on its buttons; Tab goes on to the preview.
    setTabOrder(m_confirm, m_preview);

    applyFonts();
    connect(&Typography::shared(), &Typography::scaleChanged, this, &PasteConfirmation::applyFonts);
}

void PasteConfirmation::applyFonts()
{
    const Typography& type = Typography::shared();
    QFont bold = type.font(13);
    bold.setBold(true);
    m_riskTitle->setFont(bold);
    QFont name = type.font(15);
    name.setWeight(QFont::DemiBold);
    m_name->setFont(name);
    m_host->setFont(type.font(11, true));
    QFont reasonFont = type.font(13);
    reasonFont.setWeight(QFont::DemiBold);
    const QColor siteColour = color(m_pending.session->settings().color);
    const int iconSize = int(type.fontSize(13));
    for (QLabel* label : m_reasonTitles)
        label->setFont(reasonFont);
    for (QLabel* icon : m_reasonIcons)
        icon->setPixmap(tinted(SystemSymbol::icon(QStringLiteral("exclamationmark.triangle.fill")), iconSize,
                               siteColour));
    for (QLabel* label : m_excerpts)
        label->setFont(type.font(11, true));
    m_preview->setFont(type.font(11, true));
    m_preview->fitHeight();
}

} // namespace tavik
