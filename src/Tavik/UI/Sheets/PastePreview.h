#pragma once

#include <QPlainTextEdit>

namespace tavik {

// A paste as it will be sent: the whole text, read-only and selectable, every line wrapped at the
// view's width wherever it must (a token has no spaces to wrap at). The view is as tall as its text,
// up to a ceiling, then scrolls. However long the text, it lays out only the lines it shows and the
// few at its top that tell its height. A line too long to lay out at once (a view lays out a line
// whole, and a line of a megabyte takes a good part of a second each time it is laid out, clicked or
// selected in) is held in pieces of whole rows, which wrap as the line would; copying takes the
// pieces together again.
class PastePreview : public QPlainTextEdit {
    Q_OBJECT

public:
    PastePreview(const QString& text, const QFont& font, int ceiling, QWidget* parent = nullptr);

    // Takes the height of the text at the present width and font, up to the ceiling.
    void fitHeight();
    // The text as the view holds it, its pieces put together: the paste, whatever its shape.
    QString shownText() const;
    // The view's text between two of its positions, the pieces of a line put together.
    QString textBetween(int from, int to) const;

    // Characters of one line that fill the view at any width and font scale it can have; a longer
    // line is held in pieces of about this length.
    static constexpr int lineFillingTheView = 4000;
    // Code points that may follow the first of a character before a piece may end inside it: as
    // many combining marks as the stream-safe form lets stand in a row.
    static constexpr int longestRun = 30;

    // Where a line longer than `pieceLength` is cut: the offsets at which its pieces after the first
    // begin, each piece as long as it may be up to `pieceLength`. A piece ends between user-perceived
    // characters, unless one character runs on (a letter under hundreds of marks, a chain of joined
    // symbols): that one ends a piece only after its first code point and `longestRun` more, or a
    // further `longestRun`, so no piece grows past what a view lays out at once.
    static QList<qsizetype> pieceCuts(QStringView line, qsizetype pieceLength);

protected:
    void resizeEvent(QResizeEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void measure();
    // Puts the text into the document, cutting a long line every `pieceLength` characters.
    void fill(int pieceLength);
    // Characters of a row at the present width and font, when every character is as wide as "x".
    int rowLength() const;

    QString m_text;
    int m_ceiling;
    bool m_hasLongLine = false;
    int m_pieceLength = 0;
    bool m_measuring = false;
};

} // namespace tavik
