#include "Tavik/App/Extras/CheckForUpdatesViewModel.h"
#include "Tavik/App/Extras/NoFeedUpdater.h"
#include "Tavik/App/Extras/UpdaterBridge.h"
#include "Tavik/UI/Extras/CheckForUpdatesButton.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tavik;

namespace {

// A checker whose readiness the test switches, counting the checks asked of it.
class SwitchableUpdater : public Updater {
public:
    bool canCheckForUpdates() const override { return ready; }
    void checkForUpdates() override { ++checks; }
    QString unavailableReason() const override { return ready ? QString() : QStringLiteral("busy"); }
    void set(bool value)
    {
        ready = value;
        emit canCheckForUpdatesChanged(value);
    }
    bool ready = false;
    int checks = 0;
};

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
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.statusTip(), bridge.updater().unavailableReason());

    NoFeedUpdater updater;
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
    item.trigger();
    EXPECT_EQ(updater.checks, 1);

    QSignalSpy changes(&model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged);
    updater.set(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.statusTip(), QStringLiteral("busy"));
    item.trigger();
    EXPECT_EQ(updater.checks, 1) << "a disabled item asks for nothing";
    updater.set(false);
    updater.set(true);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(changes.size(), 2);
}

} // namespace
