/*
 * Edits an optional text override in a line edit, writing it through the binding on each
 * keystroke. The field shows only the override; an inherited or default value appears as
 * placeholder and in the caption. refresh() brings all of this in line with the draft but spares
 * text still being typed, and showStoredText() replaces that text once editing ends or the
 * override is reverted.
 */
#include "Tavik/UI/Sites/InheritedText.h"

#include "Tavik/Core/SpaceTrimming.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tavik {

namespace {

// Lets an empty inherited value fall through to the default in both caption and hint, so the two
// agree on what is in force.
std::optional<SiteStore::Inherited<QString>> nonEmpty(std::optional<SiteStore::Inherited<QString>> pair)
{
    if (pair && pair->value.isEmpty())
        return std::nullopt;
    return pair;
}

} // namespace

std::optional<QString> InheritedText::overrideFor(const QString& typed)
{
    // The trimming serves the test only: "  " gives none, but " a " is stored with its spaces.
    if (trimmedSpacesAndTabs(typed).isEmpty())
        return std::nullopt;
    return typed;
}

// The override is named first, then the inherited value, then a non-empty default; if none exists
// the text says that nothing is set.
QString InheritedText::caption(bool overridden, const std::optional<SiteStore::Inherited<QString>>& inherited,
                               const QString& fallback)
{
    const auto above = nonEmpty(inherited);
    if (overridden && above)
        return SiteViewStyle::text("상속받지 않고 재설정했습니다. %1에서 상속해 주는 값은 %2 입니다.")
            .arg(above->from, above->value);
    if (overridden)
        return SiteViewStyle::text("상속받지 않고 재설정했습니다.");
    if (above)
        return SiteViewStyle::text("%1에서 상속받은 값입니다.").arg(above->from);
    if (!fallback.isEmpty())
        return SiteViewStyle::text("기본값을 사용합니다 · %1").arg(fallback);
    return SiteViewStyle::text("지정하지 않았습니다.");
}

QString InheritedText::hint(const std::optional<SiteStore::Inherited<QString>>& inherited,
                            const QString& fallback)
{
    if (const auto above = nonEmpty(inherited))
        return above->value;
    return fallback;
}

InheritedText::InheritedText(const QString& title, Binding<std::optional<QString>> override,
                             InheritedField::InheritedSource<QString> inherited, const QString& fallback,
                             const QString& example, bool isMonospaced, QWidget* parent)
    : QWidget(parent), m_override(std::move(override)), m_inherited(std::move(inherited)),
      m_fallback(fallback)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new SettingsMetrics::Label(title, this));
    m_field = new QLineEdit(this);
    m_field->setFont(SiteViewStyle::font(13, QFont::Normal, isMonospaced));
    m_field->setProperty("monospaced", isMonospaced);
    line->addWidget(m_field, 1);
    m_revert = makeRevertButton(this);
    line->addWidget(m_revert);
    column->addLayout(line);

    auto* notes = new QVBoxLayout;
    notes->setSpacing(1);
    notes->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    m_caption = SiteViewStyle::label(QString(), 10, SiteViewStyle::Tone::tertiary, QFont::Normal, this);
    m_caption->setWordWrap(true);
    notes->addWidget(m_caption);
    if (!example.isEmpty()) {
        m_example = SiteViewStyle::label(SiteViewStyle::text("예) %1").arg(example), 10,
                                         SiteViewStyle::Tone::tertiary, QFont::Normal, this);
        notes->addWidget(m_example);
    }
    column->addLayout(notes);

    // textEdited fires for the user's edits and not for setText, so showStoredText() cannot write
    // back into the binding. The override is set first because refresh() reads it again.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_override.set(overrideFor(text));
        refresh();
        emit edited();
    });
    // Once editing ends the field shows what the row holds now (an unparsable number reads empty).
    connect(m_field, &QLineEdit::editingFinished, this, [this] { showStoredText(); });
    connect(m_revert, &QAbstractButton::clicked, this, [this] {
        m_override.set(std::nullopt);
        // Called outright because refresh() may keep the text of a focused field.
        showStoredText();
        refresh();
        emit edited();
    });
    showStoredText();
    refresh();
}

// The child widgets are deleted by QWidget's destructor, when m_override and the other members are
// already gone.
InheritedText::~InheritedText()
{
    // The field loses its focus while it goes; the binding must not hear of it by then.
    m_field->disconnect(this);
}

void InheritedText::showStoredText()
{
    const QString stored = m_override.get().value_or(QString());
    // Equal text is not set again, since setText would move the cursor to the end and drop the
    // selection and undo history.
    if (m_field->text() != stored)
        m_field->setText(stored);
}

void InheritedText::refresh()
{
    const auto inherited = m_inherited();
    const bool overridden = isOverridden();
    // Text being typed stays as typed while it still means the stored override.
    const auto stored = m_override.get();
    // The typed text takes the same route as a stored one, so both sides of the comparison have
    // the same form. With focus and nothing stored, a typed "  " becomes none, matches and stays;
    // if the override was changed elsewhere, the two differ and the stored text wins.
    auto typed = overrideFor(m_field->text());
    if (m_readBack)
        typed = m_readBack(typed);
    if (!m_field->hasFocus() || typed != stored)
        showStoredText();
    // Visible only while the field is empty, which is the case when there is no override.
    m_field->setPlaceholderText(hint(inherited, m_fallback));
    m_revert->setVisible(overridden);
    m_caption->setText(caption(overridden, inherited, m_fallback));
    const auto tone = overridden ? SiteViewStyle::Tone::secondary : SiteViewStyle::Tone::tertiary;
    SiteViewStyle::setTone(m_caption, tone);
    if (m_example)
        SiteViewStyle::setTone(m_example, tone);
}

} // namespace tavik
