#pragma once

#include "Tavik/UI/Widgets/PlainLabel.h"

class QFont;

namespace tavik {

// The status banner over the middle of the window. Its sentence is shown verbatim as long as it
// fits; a wider one wraps at its spaces onto at most `maxLines` lines, and when it still does not
// fit, its longest part (a path, a list of names) is shortened in the middle, then the next longest,
// so that the sentence's first words and its last stay in view and nothing is drawn past the
// window's edges.
class StatusBanner : public PlainLabel {
    Q_OBJECT

public:
    static constexpr int maxLines = 3;

    explicit StatusBanner(QWidget* parent = nullptr);

    const QString& sentence() const { return m_sentence; }
    void setSentence(const QString& sentence);
    // Lays the sentence out for a banner at most `width` wide, margins included, and takes the size
    // it needs.
    void fitWithin(int width);

    // The lines in which `sentence` is shown in `font`, none wider than `width`.
    static QStringList lines(const QString& sentence, const QFont& font, int width);

private:
    QString m_sentence;
    int m_width = 0;
};

} // namespace tavik
