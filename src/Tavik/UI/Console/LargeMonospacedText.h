#pragma once

#include <QPlainTextEdit>

namespace tavik {

// A long text in a read-only scrolling view: selectable and copyable, given its string only when
// the text changes, so its selection and scroll position survive an update with the same text. A
// text that grew at its end (and lost its oldest part) is followed by editing only those parts, so
// the selection and the text in view stay.
class LargeMonospacedText : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int viewHeight = 320;

    LargeMonospacedText(const QString& text, double size, QWidget* parent = nullptr);

    void apply(const QString& text, double size);
    const QString& lastText() const { return m_lastText; }

    // The offset in `before` from which `after` starts with the rest of it; -1 when there is none.
    static qsizetype keptFrom(const QString& before, const QString& after);

private:
    void follow(qsizetype dropped, QStringView added);

    QString m_lastText;
};

} // namespace tavik
