#pragma once

#include <QPlainTextEdit>

namespace tavik {

// A paste as it will be sent: the whole text, read-only and selectable, every line wrapped at the
// view's width wherever it must (a token has no spaces to wrap at). The view is as tall as its text,
// up to a ceiling, then scrolls. However long the text, it lays out only the lines it shows and the
// few at its top that tell its height.
class PastePreview : public QPlainTextEdit {
    Q_OBJECT

public:
    PastePreview(const QString& text, const QFont& font, int ceiling, QWidget* parent = nullptr);

    // Takes the height of the text at the present width and font, up to the ceiling.
    void fitHeight();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Characters of one line that fill the view at any width and font scale it can have.
    static constexpr int lineFillingTheView = 4000;

    void measure();

    int m_ceiling;
    bool m_measuring = false;
};

} // namespace tavik
