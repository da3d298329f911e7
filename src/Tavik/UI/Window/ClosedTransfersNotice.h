#pragma once

#include <QFrame>

namespace tavik {

class AppState;
class PlainLabel;

// What closing sessions left of their transfers, over the foot of the window until the user
// dismisses it: unlike the banner it does not fade, since the tab that would have shown each
// transfer's end is gone. Hidden while there is nothing to say.
class ClosedTransfersNotice : public QFrame {
    Q_OBJECT

public:
    explicit ClosedTransfersNotice(AppState& state, QWidget* parent = nullptr);

    QString text() const;
    // Takes the size it needs at most `width` wide and `height` tall; what does not fit scrolls,
    // its button staying in view.
    void fitWithin(int width, int height);

signals:
    void shownChanged();

private:
    void refresh();

    AppState& m_state;
    PlainLabel* m_label = nullptr;
};

} // namespace tavik
