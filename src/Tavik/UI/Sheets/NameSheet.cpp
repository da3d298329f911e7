/*
 * Builds the shared name form and keeps its state in step with the field. Each edit runs follow(),
 * which picks the warning and enables the confirm button through the validator the caller
 * supplied. The validator judges the raw text, and the same raw text goes to the confirm callback,
 * so any trimming is up to those two.
 */
#include "Tavik/UI/Sheets/NameSheet.h"

#include "Tavik/UI/Widgets/ElidedLabel.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavik {

NameSheet::NameSheet(FileTreeModel::Source source, Texts texts, QString initialName,
                     std::function<bool(const QString&)> isValid,
                     std::function<void(const QString&)> onConfirm, std::function<void()> onCancel,
                     QWidget* parent)
    : SheetBody(parent), m_isValid(std::move(isValid)), m_slashWarning(texts.warning),
      m_dotWarning(texts.dotWarning)
{
    setFixedWidth(sheetWidth);
    auto* stack = column(16, 12);

    stack->addWidget(text(texts.title, 15, QFont::DemiBold));

    auto* location = new QHBoxLayout;
    location->setSpacing(6);
    const bool remote = source == FileTreeModel::Source::remote;
    location->addWidget(symbol(remote ? QStringLiteral("server.rack") : QStringLiteral("internaldrive"),
                               ViewStyle::secondary(palette()), 16, false));
    auto* path = new ElidedLabel(Qt::ElideLeft, this);
    path->setObjectName(QStringLiteral("location"));
    path->setText(texts.location);
    scaled(path, 11, QFont::Normal, true);
    setForeground(path, toneColor(Tone::secondary));
    location->addWidget(path, 1);
    stack->addLayout(location);

    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QCoreApplication::translate("Tavik", "이름"));
    m_field->setText(initialName);
    scaled(m_field, 13);
    stack->addWidget(m_field);

    m_warning = text(texts.warning, 10);
    setForeground(m_warning, ViewStyle::orange());
    stack->addWidget(m_warning);

    m_cancel = cancelRoleButton(QCoreApplication::translate("Tavik", "취소"));
    m_confirm = defaultButton(texts.confirm);
    stack->addLayout(buttonRow({m_cancel, m_confirm}));

    onClick(m_cancel, onCancel);
    connect(m_confirm, &QPushButton::clicked, this, [this, onConfirm] {
        // Validity is asked again at the click, so the callback gets only a name that passes at
        // that moment.
        if (m_isValid(name()) && onConfirm)
            onConfirm(name());
    });
    connect(m_field, &QLineEdit::textChanged, this, &NameSheet::follow);
    // The initial name was set before textChanged was connected, so the warning and button need
    // this first pass.
    follow();
}

QString NameSheet::name() const
{
    return m_field->text();
}

// " docs " passes, while "a/b", " .. " and a name of spaces alone do not.
bool NameSheet::isValidName(const QString& name)
{
    const QString trimmed = trimmedSpaces(name);
    return !trimmed.isEmpty() && !trimmed.contains(QLatin1Char('/')) && !isDotName(trimmed);
}

bool NameSheet::isDotName(const QString& name)
{
    const QString trimmed = trimmedSpaces(name);
    return trimmed == QLatin1String(".") || trimmed == QLatin1String("..");
}

// "a/b" shows the slash warning and ".." the dot warning. An empty name shows neither, though the
// validator can still keep the confirm button disabled.
void NameSheet::follow()
{
    const bool slash = name().contains(QLatin1Char('/'));
    const bool dots = isDotName(name());
    m_warning->setText(dots && !slash ? m_dotWarning : m_slashWarning);
    m_warning->setVisible(slash || dots);
    m_confirm->setEnabled(m_isValid(name()));
}

void NameSheet::showEvent(QShowEvent* event)
{
    SheetBody::showEvent(event);
    // Lets the user type at once each time the sheet is shown.
    m_field->setFocus();
}

} // namespace tavik
