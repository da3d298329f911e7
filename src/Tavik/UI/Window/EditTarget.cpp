/*
 * Answers whether copy, paste or select all applies to a widget, and carries it out. Both entry
 * points try the same types in the same order: the key catcher, a line edit or the one inside a
 * combo box, then the two kinds of text view. perform() asks canPerform() first, so its branches
 * rely on those checks having passed. A null widget matches no type and gives false.
 */
#include "Tavik/UI/Window/EditTarget.h"

#include "Tavik/UI/Terminal/KeyCatcher.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tavik {

namespace {

bool clipboardHasText()
{
    return !QGuiApplication::clipboard()->text().isEmpty();
}

QLineEdit* lineEditOf(QWidget* widget)
{
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return field;
    // A combo box that is not editable has no line edit, so this gives null and the callers go on
    // to the text views, ending in false.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->lineEdit();
    return nullptr;
}

using Action = EditTarget::Action;

// QPlainTextEdit and QTextEdit share these members without a common base that has them.
template <typename TextView> bool textViewCan(Action action, const TextView& text)
{
    switch (action) {
    case Action::copy:
        return text.textCursor().hasSelection();
    case Action::paste:
        return !text.isReadOnly() && text.canPaste();
    case Action::selectAll:
        return !text.document()->isEmpty();
    }
    return false;
}

template <typename TextView> bool textViewDo(Action action, TextView& text)
{
    switch (action) {
    case Action::copy:
        text.copy();
        break;
    case Action::paste:
        text.paste();
        break;
    case Action::selectAll:
        text.selectAll();
        break;
    }
    // True without a further check, since perform() has already asked textViewCan() through
    // canPerform().
    return true;
}

} // namespace

bool EditTarget::canPerform(Action action, QWidget* widget)
{
    if (auto* keys = qobject_cast<KeyCatcher*>(widget)) {
        switch (action) {
        case Action::copy:
            return keys->hasSelection;
        case Action::paste:
            return clipboardHasText();
        case Action::selectAll:
            return true;
        }
    }
    if (QLineEdit* field = lineEditOf(widget)) {
        switch (action) {
        case Action::copy:
            // Selected text is not enough: any echo mode other than Normal refuses the copy.
            return field->hasSelectedText() && field->echoMode() == QLineEdit::Normal;
        case Action::paste:
            return !field->isReadOnly() && clipboardHasText();
        case Action::selectAll:
            return !field->text().isEmpty();
        }
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget))
        return textViewCan(action, *text);
    if (auto* text = qobject_cast<QTextEdit*>(widget))
        return textViewCan(action, *text);
    return false;
}

bool EditTarget::perform(Action action, QWidget* widget)
{
    if (!canPerform(action, widget))
        return false;
    if (auto* keys = qobject_cast<KeyCatcher*>(widget)) {
        switch (action) {
        case Action::copy:
            // The handler's own result is passed on, so a copy that yields nothing reports false,
            // as does a missing handler.
            return keys->onCopy && keys->onCopy();
        case Action::paste:
            keys->paste();
            return true;
        case Action::selectAll:
            if (keys->onSelectAll)
                keys->onSelectAll();
            return true;
        }
    }
    if (QLineEdit* field = lineEditOf(widget)) {
        switch (action) {
        case Action::copy:
            field->copy();
            return true;
        case Action::paste:
            field->paste();
            return true;
        case Action::selectAll:
            field->selectAll();
            return true;
        }
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget))
        return textViewDo(action, *text);
    if (auto* text = qobject_cast<QTextEdit*>(widget))
        return textViewDo(action, *text);
    return false;
}

} // namespace tavik
