/*
 * Checks how a manifest is sorted into entries to send, skip or report missing, and how that plan
 * is put into words. Disk and comparison are passed in as functions, so the tests need neither
 * files nor a server.
 */
#include "Tavik/Features/Files/ManifestRunner.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

// The remote path is derived from the local one: /l/newer goes to /srv/l/newer.
ManifestEntry entry(const QString& local, bool enabled = true)
{
    return ManifestEntry{QUuid::createUuid(), local, "/srv" + local, enabled};
}

} // namespace

TEST(ManifestRunner, PlansWhatToSendSkipAndMiss)
{
    Manifest manifest;
    manifest.skipUnchanged = true;
    const auto missing = entry("/l/missing");
    const auto unchanged = entry("/l/unchanged");
    const auto newer = entry("/l/newer");
    const auto unknown = entry("/l/unknown");
    const auto disabled = entry("/l/disabled", false);
    manifest.entries = {missing, unchanged, disabled, newer, unknown};
    // The disabled entry is on disk and compares as the same, so it would turn up among the
    // skipped if its flag were ignored.
    const QSet<QString> onDisk{"/l/unchanged", "/l/newer", "/l/unknown", "/l/disabled"};
    const auto exists = [&](const QString& path) { return onDisk.contains(path); };
    const auto compare = [&](const ManifestEntry& e) {
        if (e.localPath == "/l/unchanged" || e.localPath == "/l/disabled")
            return DiffStatus::same;
        return e.localPath == "/l/newer" ? DiffStatus::localNewer : DiffStatus::unknown;
    };

    const auto plan = ManifestRunner::plan(manifest, exists, compare);
    // An unknown comparison result is sent, not skipped, and the manifest's order is kept.
    EXPECT_EQ(plan.toSend, (QList<ManifestEntry>{newer, unknown}));
    EXPECT_EQ(plan.skipped,
              (QList<ManifestRunner::Plan::Skipped>{{unchanged, QStringLiteral("바뀌지 않았다")}}));
    EXPECT_EQ(plan.missing, QList<ManifestEntry>{missing});
    EXPECT_EQ(ManifestRunner::summary(plan), QStringLiteral("보낼 것 2개 · 안 바뀜 1개 · 로컬에 없음 1개"));

    // With the flag off, a result of same no longer holds an entry back.
    manifest.skipUnchanged = false;
    EXPECT_EQ(ManifestRunner::plan(manifest, exists, compare).toSend,
              (QList<ManifestEntry>{unchanged, newer, unknown}));
    manifest.skipUnchanged = true;
    // Without a compare function nothing can be shown to be unchanged, so all present, enabled
    // entries are sent even with the flag on.
    EXPECT_EQ(ManifestRunner::plan(manifest, exists).toSend,
              (QList<ManifestEntry>{unchanged, newer, unknown}));
}

TEST(ManifestRunner, SummaryLeavesOutEmptyPieces)
{
    ManifestRunner::Plan plan;
    // The count to send stays even at zero; the other pieces appear only when they have entries.
    EXPECT_EQ(ManifestRunner::summary(plan), QStringLiteral("보낼 것 0개"));
    plan.missing.append(entry("/l/a"));
    EXPECT_EQ(ManifestRunner::summary(plan), QStringLiteral("보낼 것 0개 · 로컬에 없음 1개"));

    Manifest onlyDisabled;
    onlyDisabled.entries = {entry("/l/a", false)};
    // Nothing exists here, so a disabled entry would be counted as missing if it were looked up at
    // all.
    const auto empty = ManifestRunner::plan(onlyDisabled, [](const QString&) { return false; });
    EXPECT_TRUE(empty.toSend.isEmpty() && empty.skipped.isEmpty() && empty.missing.isEmpty());
    EXPECT_EQ(ManifestRunner::summary(empty), QStringLiteral("보낼 것 0개"));
}
