/*
 * Cuts the selected columns out of the given lines, drops trailing blanks and joins what is left
 * with line feeds.
 */
#include "Tavik/Features/Terminal/SelectedText.h"

#include <algorithm>

namespace tavik {

QString SelectedText::extract(const std::vector<std::u32string>& lines, const TerminalSelection& selection)
{
    if (lines.empty()) {
        return {};
    }
    // A selection dragged backwards has its focus before its anchor; ordering the two here lets
    // the rest assume first comes before last.
    const bool focusFirst =
        selection.focus.line < selection.anchor.line ||
        (selection.focus.line == selection.anchor.line && selection.focus.column < selection.anchor.column);
    const auto& first = focusFirst ? selection.focus : selection.anchor;
    const auto& last = focusFirst ? selection.anchor : selection.focus;
    const std::size_t startColumn = std::size_t(std::max(0, first.column));
    const std::size_t endColumn = std::size_t(std::max(0, last.column));

    std::vector<QString> texts;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::u32string& line = lines[k];
        const std::size_t from = k == 0 ? std::min(line.size(), startColumn) : 0;
        // On a single line both limits apply. The end column is not included, and clamping to the
        // line's length keeps a selection past the text from reading outside it.
        const std::size_t to = k + 1 == lines.size() ? std::min(line.size(), endColumn) : line.size();
        QString text;
        for (std::size_t c = from; c < to; ++c) {
            const char32_t character = line[c];
            if (character != U'\0') {
                text.append(QString::fromUcs4(&character, 1));
            }
        }
        while (text.endsWith(u' ')) {
            text.chop(1);
        }
        texts.push_back(std::move(text));
    }
    // Only empty lines at the end go; those at the start or between stay, so "a", "", "b", ""
    // gives "a", an empty line and "b".
    while (!texts.empty() && texts.back().isEmpty()) {
        texts.pop_back();
    }
    QString result;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k > 0) {
            result.append(u'\n');
        }
        result.append(texts[k]);
    }
    return result;
}

} // namespace tavik
