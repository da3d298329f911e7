#pragma once

#include <QPlainTextEdit>

namespace tavik {

// A long text in a read-only scrolling view: selectable and copyable, given its string only when
// the text changes, so its selection and scroll position survive an update with the same text.
class LargeMonospacedText : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int viewHeight = 320;

    LargeMonospacedText(const QString& text, double size, QWidget* parent = nullptr);

    void apply(const QString& text, double size);
    const QString& lastText() const { return m_lastText; }

private:
    QString m_lastText;
};

} // namespace tavik
