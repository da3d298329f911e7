/*
 * Lays out a setting row and keeps its control, caption and revert button in step with an override
 * that lives elsewhere. The row stores no value: the closures installed by make read the draft
 * anew on each refresh. An edit or a revert first writes the override, then goes through
 * written(), which refreshes the row and emits edited().
 */
#include "Tavik/UI/Sites/InheritedField.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavik {

QAbstractButton* makeRevertButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SystemSymbol::icon(QStringLiteral("arrow.uturn.backward")));
    const int size = int(Typography::shared().fontSize(9) + 0.5);
    button->setIconSize(QSize(size, size));
    button->setToolTip(SiteViewStyle::text("상속받은 값으로 되돌리기"));
    button->setAccessibleName(button->toolTip());
    // Without focus of its own, the button can be clicked without taking the focus from a text
    // field, which would end the editing there.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString InheritedField::source(bool overridden, const std::optional<std::pair<QString, QString>>& inherited,
                               const QString& describedFallback)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the layer's name
    // stays literal. With "A" and "22" the text names A as the source and 22 as the value it would
    // supply.
    if (overridden && inherited)
        return SiteViewStyle::text("상속받지 않고 재설정했습니다. %1에서 상속해 주는 값은 %2 입니다.")
            .arg(inherited->first, inherited->second);
    if (overridden)
        return SiteViewStyle::text("상속받지 않고 재설정했습니다.");
    if (inherited)
        return SiteViewStyle::text("%1에서 상속받은 값입니다.").arg(inherited->first);
    return SiteViewStyle::text("기본값을 사용합니다 · %1").arg(describedFallback);
}

InheritedField::InheritedField(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    m_line = new QHBoxLayout;
    m_line->setSpacing(8);
    m_line->addWidget(new SettingsMetrics::Label(title, this));
    column->addLayout(m_line);
    m_revert = makeRevertButton(this);
    connect(m_revert, &QAbstractButton::clicked, this, [this] {
        // The closures are assigned only after this constructor returns, so the click looks up
        // m_clear when it happens.
        if (m_clear)
            m_clear();
        written();
    });
    m_caption_label = SiteViewStyle::label(QString(), 10, SiteViewStyle::Tone::tertiary, QFont::Normal, this);
    m_caption_label->setWordWrap(true);
    // The indent is the layout's: a label's own margins do not survive its style being applied.
    auto* captionLine = new QHBoxLayout;
    captionLine->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    captionLine->addWidget(m_caption_label);
    column->addLayout(captionLine);
}

void InheritedField::setEditor(const Editor& editor)
{
    m_editor = editor;
    // An editor may come without a parent; adding it to the row's installed layout makes the row
    // its parent. The revert button is added last to stay at the end of the line.
    if (editor.widget)
        m_line->addWidget(editor.widget, 1);
    m_line->addWidget(m_revert);
}

QString InheritedField::caption() const
{
    return m_caption ? m_caption() : QString();
}

void InheritedField::written()
{
    // Refreshing comes before the signal, so listeners find the row already showing the new state.
    refresh();
    emit edited();
}

void InheritedField::refresh()
{
    const bool overridden = isOverridden();
    m_revert->setVisible(overridden);
    m_caption_label->setText(caption());
    SiteViewStyle::setTone(m_caption_label,
                           overridden ? SiteViewStyle::Tone::secondary : SiteViewStyle::Tone::tertiary);
    if (m_editor.refresh)
        m_editor.refresh();
}

} // namespace tavik
