#pragma once

#include <QScrollArea>

namespace tavik {

// A vertical scroll area that asks for the whole height of what it holds and scrolls only where it
// is given less: a list shows whole while it fits, and past that the window around it decides. A
// plain scroll area asks for at most 24 lines, whatever the room.
class ContentScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit ContentScrollArea(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Wrapped text asks for its height at the width it is given.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tavik
