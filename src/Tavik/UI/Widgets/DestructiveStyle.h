#pragma once

#include <QProxyStyle>

namespace tavik {

// The platform look of the destructive role: buttons and menu items whose "destructive" property is
// true draw their text in the system red (a highlighted menu item keeps its highlight colours).
// Installed once as the application's style, over the platform's own.
class DestructiveStyle : public QProxyStyle {
    Q_OBJECT

public:
    static constexpr const char* property = "destructive";

    DestructiveStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

} // namespace tavik
