/*
 * Checks how a batch of transfers is reduced to the uploads worth saving as a manifest. The
 * successful file uploads are picked out first, then repeats of the same local and remote pair are
 * dropped. What remains decides whether saving is offered and which name is proposed. Items get
 * their state set by hand, so no transfer runs.
 */
#include "Tavik/Features/Files/ManifestBuilder.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// The defaults describe a finished manual upload of one file, so a test names only what differs.
TransferItemPtr uploaded(const QString& local, const QString& remote,
                         TransferState state = TransferState::done(),
                         TransferOrigin origin = TransferOrigin::manual, bool folder = false)
{
    auto item = TransferItem::make(TransferDirection::upload, local, remote, folder, origin);
    item->setState(state);
    return item;
}

// An index of -1 matches no entry, so by default all are enabled. Ids are fresh on each call, so a
// saved manifest can match a batch only by its paths.
Manifest saved(const QList<std::pair<QString, QString>>& pairs, int disabledIndex = -1)
{
    Manifest manifest;
    for (int i = 0; i < pairs.size(); ++i)
        manifest.entries.append(
            ManifestEntry{QUuid::createUuid(), pairs.at(i).first, pairs.at(i).second, i != disabledIndex});
    return manifest;
}

} // namespace

TEST(ManifestBuilder, KeepsSuccessfulFileUploadsOncePerPair)
{
    auto a = uploaded("/l/a", "/srv/a");
    auto warned = uploaded("/l/b", "/srv/b", TransferState::doneWithWarning("w"));
    // From here to the download, each item misses one condition: three by their state, one for
    // being a folder, one by its direction.
    auto failed = uploaded("/l/c", "/srv/c", TransferState::failed("x"));
    auto skipped = uploaded("/l/d", "/srv/d", TransferState::skipped("s"));
    auto waiting = uploaded("/l/e", "/srv/e", TransferState::waiting());
    auto folder = uploaded("/l/f", "/srv/f", TransferState::done(), TransferOrigin::manual, true);
    auto download =
        TransferItem::make(TransferDirection::download, "/l/g", "/srv/g", false, TransferOrigin::manual);
    download->setState(TransferState::done());
    auto again = uploaded("/l/a", "/srv/a");
    const QList<TransferItemPtr> batch{a, warned, failed, skipped, waiting, folder, download, again};

    // A warning still counts as success, and the repeated pair survives this step.
    EXPECT_EQ(ManifestBuilder::successfulUploads(batch), (QList<TransferItemPtr>{a, warned, again}));
    // The repeat goes here and the first place in the batch is kept: a stays ahead of warned.
    EXPECT_EQ(ManifestBuilder::distinctUploads(ManifestBuilder::successfulUploads(batch)),
              (QList<TransferItemPtr>{a, warned}));
    // The key joins both paths with a separator, so three items with two different pairs give two
    // keys.
    EXPECT_EQ(ManifestBuilder::pairKeys({a, again, warned}),
              (QSet<QString>{QString::fromUtf8("/l/a\xE2\x86\x92/srv/a"),
                             QString::fromUtf8("/l/b\xE2\x86\x92/srv/b")}));
}

TEST(ManifestBuilder, OffersOnlyNewMultiFolderUploads)
{
    const auto x = uploaded("/l/x.html", "/srv/a/x.html");
    const auto y = uploaded("/l/y.css", "/srv/b/y.css");
    const QList<std::pair<QString, QString>> both{{"/l/x.html", "/srv/a/x.html"},
                                                  {"/l/y.css", "/srv/b/y.css"}};
    struct Case {
        const char* label;
        QList<TransferItemPtr> batch;
        QList<Manifest> existing;
        bool expected;
    };
    // An offer needs successful uploads into at least two remote folders and no saved manifest
    // with the same pairs. Order, repeats and a disabled entry make no difference, but a third
    // saved entry does. A failed item that came from a manifest stops the offer even beside two
    // good uploads.
    const Case cases[] = {
        {"two files into two folders", {x, y}, {}, true},
        {"already saved", {x, y}, {saved(both)}, false},
        {"saved with one entry disabled", {x, y}, {saved(both, 0)}, false},
        {"saved in the other order", {y, x}, {saved({both.at(1), both.at(0)})}, false},
        {"a duplicate upload changes nothing",
         {x, y, uploaded("/l/x.html", "/srv/a/x.html")},
         {saved(both)},
         false},
        {"saved with a third entry", {x, y}, {saved({both.at(0), both.at(1), {"/l/z", "/srv/c/z"}})}, true},
        {"one folder only", {x, uploaded("/l/z", "/srv/a/z")}, {}, false},
        {"one success and one failure",
         {x, uploaded("/l/z", "/srv/c/z", TransferState::failed("e"))},
         {},
         false},
        {"a failed manifest item",
         {x, y, uploaded("/l/m", "/srv/m", TransferState::failed("e"), TransferOrigin::manifest)},
         {},
         false},
        {"empty", {}, {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ManifestBuilder::isWorthSuggesting(c.batch, c.existing), c.expected) << c.label;
}

TEST(ManifestBuilder, ProposesTheSharedFolderName)
{
    struct Case {
        QStringList remotes;
        QString expected;
    };
    // The name is the last folder in the text the remote folders share: /srv/a and /srv/b share
    // /srv/, which gives srv. Sharing only / or ~/, or nothing, gives the fallback passed in.
    const Case cases[] = {
        {{"/srv/a/x.html", "/srv/b/y.css"}, "srv"},
        {{"/var/www/a/x", "/var/www/b/y"}, "www"},
        {{"/srv/app/x", "/srv/app2/y"}, "app"}, // a text prefix, not a path prefix
        {{"/srv/app/x", "/srv/app/y"}, "app"},
        {{"/a/x", "/b/y"}, "Site"},
        {{"~/a/x", "~/b/y"}, "Site"},
        {{"/srv/a/x", "~/b/y"}, "Site"},
        {{"x", "y"}, "Site"},
        {{}, "Site"},
    };
    for (const auto& c : cases) {
        QList<TransferItemPtr> items;
        for (const QString& remote : c.remotes)
            items.append(uploaded("/l/" + remote, remote));
        EXPECT_EQ(ManifestBuilder::suggestedName(items, "Site"), c.expected)
            << c.remotes.join(" ").toStdString();
    }
    // Only successful uploads count.
    EXPECT_EQ(
        ManifestBuilder::suggestedName({uploaded("/l/x", "/opt/x", TransferState::failed("e"))}, "Site"),
        "Site");
}
