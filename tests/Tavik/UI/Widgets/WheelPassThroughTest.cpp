// Value controls in a scrolling form leave wheel turns to the form.
#include "UI/WheelTurn.h"

#include "Tavik/UI/Widgets/WheelPassThrough.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace tavik {
using test::turnWheelOver;
namespace {

// Reads a control's value through a function, so that one loop serves the picker's currentIndex as
// well as the value of the spin box and the slider.
struct Control {
    const char* name;
    QWidget* widget;
    std::function<int()> value;
};

TEST(WheelPassThroughTest, TheFormScrollsAndNoValueMovesWhetherOrNotTheControlHasTheKeyboard)
{
    QScrollArea form;
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    // Gaps of 600 in a form 300 high leave room to scroll both ways around each control, which the
    // checks in both directions need.
    stack->addSpacing(600);
    auto* picker = new QComboBox;
    picker->addItems({QStringLiteral("UTF-8"), QStringLiteral("CP949 (EUC-KR)"), QStringLiteral("Latin-1")});
    // Each control starts away from its ends (1 of 0 to 2, 50 of 0 to 100), so a turn either way
    // would move it if it got through. At an end, one direction would change nothing and prove
    // nothing.
    picker->setCurrentIndex(1);
    auto* spin = new QSpinBox;
    spin->setRange(0, 100);
    spin->setValue(50);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    // The same kind of picker without the pass-through, to show the turn does reach a control.
    auto* bare = new QComboBox;
    bare->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    bare->setCurrentIndex(1);
    for (QWidget* control : {static_cast<QWidget*>(picker), static_cast<QWidget*>(spin),
                             static_cast<QWidget*>(slider), static_cast<QWidget*>(bare)}) {
        stack->addWidget(control);
        stack->addSpacing(600);
    }
    for (QWidget* control :
         {static_cast<QWidget*>(picker), static_cast<QWidget*>(spin), static_cast<QWidget*>(slider)})
        WheelPassThrough::install(control);
    form.setWidget(column);
    form.setWidgetResizable(true);
    form.resize(300, 300);
    form.show();
    // hasFocus is true only in the active window, so the focus checks below depend on this.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QScrollBar* bar = form.verticalScrollBar();

    const Control controls[] = {
        {"picker", picker, [picker] { return picker->currentIndex(); }},
        {"spin box", spin, [spin] { return spin->value(); }},
        {"slider", slider, [slider] { return slider->value(); }},
    };
    for (const auto& [name, widget, value] : controls) {
        SCOPED_TRACE(name);
        // StrongFocus takes the keyboard by Tab and click but, unlike WheelFocus, not by the
        // wheel.
        EXPECT_EQ(widget->focusPolicy(), Qt::StrongFocus);
        // In the unfocused round the bare picker holds the keyboard, so the form still has a
        // focused widget that is not the one under test.
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(focused);
            if (focused)
                widget->setFocus(Qt::TabFocusReason);
            else
                bare->setFocus(Qt::TabFocusReason);
            form.ensureWidgetVisible(widget, 0, 0);
            // 120 is one notch of a common wheel. The turn down comes first and makes room for the
            // turn back up.
            for (const int angle : {-120, 120}) {
                const int was = value();
                const int scrolled = bar->value();
                turnWheelOver(widget, angle);
                EXPECT_EQ(value(), was);
                // Down the form for a turn towards the user, up for one away.
                if (angle < 0) {
                    EXPECT_GT(bar->value(), scrolled) << "the form did not scroll";
                } else {
                    EXPECT_LT(bar->value(), scrolled) << "the form did not scroll";
                }
                EXPECT_EQ(widget->hasFocus(), focused) << "the wheel moved the keyboard";
            }
        }
        // Keys still change the control that has the keyboard.
        widget->setFocus(Qt::TabFocusReason);
        // Only a change is asked for, not its direction: Up takes the picker from 1 to 0 but the
        // spin box and the slider from 50 to 51.
        const int was = value();
        QTest::keyClick(widget, Qt::Key_Up);
        EXPECT_NE(value(), was);
    }

    form.ensureWidgetVisible(bare, 0, 0);
    // No wheel was turned over this picker before, so it still stands at 1 and one notch towards
    // the user makes it 2.
    turnWheelOver(bare, -120);
    EXPECT_EQ(bare->currentIndex(), 2) << "the turn did not reach the bare picker";
}

} // namespace
} // namespace tavik
