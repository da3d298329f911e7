/*
 * Follows update checks from the checker through the view model to the menu item. The item remains
 * choosable while it has a check to start or a reason to give: choosing it either starts the check
 * or shows the reason in a message box. The first test uses the shared bridge, which has no feed;
 * the second uses a checker whose readiness it switches, to see the item follow the change signal.
 * Message boxes are found among the application's top-level widgets and must be removed between
 * steps.
 */
#include "Tavik/App/Extras/CheckForUpdatesViewModel.h"
#include "Tavik/App/Extras/NoFeedUpdater.h"
#include "Tavik/App/Extras/UpdaterBridge.h"
#include "Tavik/UI/Extras/CheckForUpdatesButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>

using namespace tavik;

namespace {

// A checker whose readiness the test switches, counting the checks asked of it.
class SwitchableUpdater : public Updater {
public:
    bool canCheckForUpdates() const override { return ready; }
    void checkForUpdates() override { ++checks; }
    QString unavailableReason() const override { return ready ? QString() : reason; }
    // Stores the value before emitting, so a receiver that asks back sees the new state. It also
    // emits when nothing changed, which lets the test send the same value twice.
    void set(bool value)
    {
        ready = value;
        emit canCheckForUpdatesChanged(value);
    }
    bool ready = false;
    QString reason = QStringLiteral("busy");
    int checks = 0;
};

// The answer the item shows, or null; closes every other one.
QMessageBox* shownAnswer()
{
    QMessageBox* found = nullptr;
    // Returns the last visible message box it meets and leaves the boxes as they are; closeAnswers
    // removes them.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            found = box;
    return found;
}

void closeAnswers()
{
    // topLevelWidgets returns a list of its own, so deleting boxes does not disturb the loop.
    // Hidden boxes are deleted as well.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            delete box;
}

TEST(UpdaterTest, WithoutAFeedNoCheckCanStartAndTheItemSaysWhy)
{
    UpdaterBridge& bridge = UpdaterBridge::shared();
    EXPECT_EQ(&bridge, &UpdaterBridge::shared());
    EXPECT_EQ(&bridge.updater(), &UpdaterBridge::shared().updater());
    EXPECT_FALSE(bridge.updater().canCheckForUpdates());
    EXPECT_FALSE(bridge.updater().unavailableReason().isEmpty());

    CheckForUpdatesViewModel model;
    EXPECT_FALSE(model.canCheckForUpdates());
    CheckForUpdatesButton item(model);
    EXPECT_EQ(item.text(), QStringLiteral("업데이트 확인…"));
    EXPECT_EQ(item.statusTip(), bridge.updater().unavailableReason());
    // A menu shows no tips: the item stays choosable and says why when chosen.
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(shownAnswer(), nullptr);
    item.trigger();
    QMessageBox* answer = shownAnswer();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->text(), bridge.updater().unavailableReason());
    EXPECT_EQ(answer->textFormat(), Qt::PlainText);
    closeAnswers();

    NoFeedUpdater updater;
    // The spy has to exist before the check, or a report emitted during the call would be missed.
    QSignalSpy reported(&updater, &NoFeedUpdater::reported);
    updater.checkForUpdates();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.front().front().toString(), updater.unavailableReason());
}

TEST(UpdaterTest, ItemFollowsTheCheckerWithoutBeingRebuilt)
{
    SwitchableUpdater updater;
    updater.ready = true;
    CheckForUpdatesViewModel model(updater);
    EXPECT_TRUE(model.canCheckForUpdates()) << "the current value arrives at once";
    CheckForUpdatesButton item(model);
    EXPECT_TRUE(item.isEnabled());
    // With the checker ready, the trigger goes through to it and no message box appears.
    item.trigger();
    EXPECT_EQ(updater.checks, 1);

    QSignalSpy changes(&model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged);
    EXPECT_EQ(shownAnswer(), nullptr) << "a check that can start answers for itself";
    updater.set(false);
    EXPECT_TRUE(item.isEnabled()) << "the reason is there to be shown";
    EXPECT_EQ(item.statusTip(), QStringLiteral("busy"));
    item.trigger();
    EXPECT_EQ(updater.checks, 1) << "no check is asked for while none may start";
    ASSERT_NE(shownAnswer(), nullptr);
    EXPECT_EQ(shownAnswer()->text(), QStringLiteral("busy"));
    closeAnswers();
    updater.set(false);
    updater.set(true);
    EXPECT_TRUE(item.isEnabled());
    // Three values were sent, false, false and true. The repeated false is no change for the
    // model, so it signals twice.
    EXPECT_EQ(changes.size(), 2);

    // Without a reason to give there is nothing to choose.
    updater.reason.clear();
    // The cleared reason takes effect with this signal, on which the item looks at the checker's
    // state again.
    updater.set(false);
    EXPECT_FALSE(item.isEnabled());
    // Qt does not emit triggered for a disabled action, so neither a check nor a message box can
    // follow.
    item.trigger();
    EXPECT_EQ(updater.checks, 1) << "a disabled item asks for nothing";
    EXPECT_EQ(shownAnswer(), nullptr);
}

} // namespace
