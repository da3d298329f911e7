#pragma once

#include <QLabel>

namespace tavik {

// A label that always shows its text as plain text: outside text must never be read as markup.
class PlainLabel : public QLabel {
    Q_OBJECT

public:
    explicit PlainLabel(const QString& text = QString(), QWidget* parent = nullptr) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
    }
};

} // namespace tavik
