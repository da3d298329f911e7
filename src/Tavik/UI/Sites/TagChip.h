#pragma once

#include <QToolButton>

namespace tavik {

// A tag of the sidebar's tag bar: "#" and the tag as stored on a capsule, filled with the accent
// while it is checked (its tag is the selected one). It draws itself rather than through a style
// sheet, so that thousands of chips take a new font or a new selection as plain widgets do, without
// each being styled again.
class TagChip : public QToolButton {
    Q_OBJECT

public:
    TagChip(const QString& tag, QWidget* parent = nullptr);

    QString tag() const { return m_tag; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_tag;
};

} // namespace tavik
