// A bundle is decoded a batch of records at a time from where a single pass over its text found
// them, and counted as it streams past: both must take a text exactly as the JSON parser takes the
// whole of it, whatever the text holds and however it is cut into chunks.
#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Json/JsonFields.h"
#include "Tavik/Core/Memory/RoomAhead.h"
#include "Tavik/Core/Threads/YieldingPool.h"
#include "Tavik/Features/Sites/BundleOutline.h"
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace tavik;

namespace {

// The whole text through the parser at once, then each record: how a bundle was read before.
std::optional<SiteExchange::Bundle> parsedWhole(const QByteArray& text)
{
    // This is the reference the streaming reader is held to, so it must stay on the Qt parser and
    // share none of the outline's scanning. fromJson also takes an array at the top, hence the
    // separate check for an object.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    try {
        const JsonFields f(doc.object(), "bundle");
        SiteExchange::Bundle bundle;
        bundle.formatVersion = f.requiredInteger(QLatin1String("formatVersion"));
        bundle.exportedAt = f.requiredString(QLatin1String("exportedAt"));
        const QJsonValue folders = f.required(QLatin1String("folders"));
        const QJsonValue sites = f.required(QLatin1String("sites"));
        if (!folders.isArray() || !sites.isArray())
            return std::nullopt;
        for (const QJsonValue& v : folders.toArray())
            bundle.folders.append(SiteFolder::fromJson(v));
        for (const QJsonValue& v : sites.toArray())
            bundle.sites.append(Site::fromJson(v));
        // Absent memos leave the field as it was built, but memos that are present and do not
        // decode refuse the whole bundle.
        if (const auto memos = f.optional(QLatin1String("memos"))) {
            bundle.memos = MemoArray::decode(*memos);
            if (!bundle.memos)
                return std::nullopt;
        }
        return bundle;
    } catch (const JsonDecodeError&) {
        // Missing fields and records that do not read all end here as nullopt, so the comparison
        // covers whether a text is taken and what it holds, not the wording of the error.
        return std::nullopt;
    }
}

std::optional<SiteExchange::Bundle> decoded(const QByteArray& text)
{
    // Only JsonDecodeError counts as a refusal; an exception of an unrelated type leaves the
    // helper and fails the test.
    try {
        return SiteExchange::decode(text);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<SiteExchange::Size> counted(const QByteArray& text)
{
    // The counting side reads from a device rather than from a byte array, so the text is wrapped
    // in a buffer, which has to be open before it can be read.
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    try {
        return SiteExchange::count(buffer);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// The name holds closing and opening brackets and an escaped quote, so a scanner that counts
// brackets inside strings, or ends a string at the escaped quote, finds the wrong end of the
// record. The line break between two members is a plain blank to JSON.
const QByteArray site =
    R"({"expandedPaths": [], "host": "h.example", "id": "6B29FC40-CA47-1067-B31D-00DD010662DA",
 "importedFromSSHConfig": false, "name": "web ]} \" [{", "order": 0, "settings": {}, "tags": []})";
const QByteArray folder =
    R"({"id": "7B29FC40-CA47-1067-B31D-00DD010662DA", "isExpanded": true, "name": "f", "order": 0, "settings": {}})";
// The members that come before the lists, without braces, so that each case can add its own
// opening, its own commas and its own damage.
const QByteArray head = R"("exportedAt": "x", "formatVersion": 1)";

} // namespace

TEST(BundleOutline, ABundleIsTakenExactlyAsTheParserTakesTheWholeText)
{
    // No case states its outcome: that comes from parsedWhole. A new case needs only a name and a
    // text, and the name is a label for the trace, not something that is checked.
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"a plain bundle",
         "{" + head + R"(, "folders": [)" + folder + R"(], "sites": [)" + site + "," + site + "]}"},
        {"no records", "{" + head + R"(, "folders": [], "sites": []})"},
        {"a byte order mark first", "\xEF\xBB\xBF{" + head + R"(, "folders": [], "sites": [)" + site + "]}"},
        {"a byte order mark cut short", "\xEF{" + head + R"(, "folders": [], "sites": []})"},
        {"part of a byte order mark before a blank", "\xEF\n\t{" + head + R"(, "folders": [], "sites": []})"},
        {"two bytes of a byte order mark", "\xEF\xBB{" + head + R"(, "folders": [], "sites": []})"},
        {"blanks before a byte order mark", " \xEF\xBB\xBF{" + head + R"(, "folders": [], "sites": []})"},
        {"a repeated list: the last one counts",
         "{" + head + R"(, "folders": [], "sites": [)" + site + "," + site + R"(], "sites": []})"},
        {"a repeated list whose first does not read", "{" + head + R"(, "folders": [], "sites": [)" +
                                                          QByteArray(site).replace("h.example", "h\xFF") +
                                                          R"(], "sites": [)" + site + "]}"},
        {"a repeated folder list whose first does not read",
         "{" + head + R"(, "folders": [)" + QByteArray(folder).replace("\"f\"", "\"f\x9D\"") +
             R"(], "folders": [], "sites": []})"},
        {"a repeated list that is no list last", "{" + head + R"(, "folders": [], "sites": [], "sites": 3})"},
        {"an escaped key", "{" + head + R"(, "folders": [], "s\u0069tes": [)" + site + "]}"},
        {"a list named deeper down counts for nothing",
         "{" + head + R"(, "x": {"sites": [{}, {}]}, "folders": [], "sites": [)" + site + "]}"},
        {"an unknown member of any shape",
         "{" + head + R"(, "extra": [[[{"a": [1, 2.5e3, true, null, "]"]}]]], "folders": [], "sites": []})"},
        {"garbage after the object", "{" + head + R"(, "folders": [], "sites": []} x)"},
        {"a comma before the end of a list", "{" + head + R"(, "folders": [], "sites": [)" + site + ",]}"},
        {"a comma before the end of the object", "{" + head + R"(, "folders": [], "sites": [],})"},
        {"two commas", "{" + head + R"(, "folders": [], "sites": [)" + site + ",," + site + "]}"},
        {"a number with a leading zero",
         R"({"exportedAt": "x", "formatVersion": 01, "folders": [], "sites": []})"},
        {"a number with a fraction",
         R"({"exportedAt": "x", "formatVersion": 1.5, "folders": [], "sites": []})"},
        {"a word that is no value", "{" + head + R"(, "folders": [], "sites": [], "x": tru})"},
        {"a form feed between members", "{" + head + ",\f" + R"("folders": [], "sites": []})"},
        {"an unterminated string", "{" + head + R"(, "folders": [], "sites": ["abc]})"},
        {"text cut short", "{" + head + R"(, "folders": [], "sites": [)" + site.left(40)},
        {"a record that is no object", "{" + head + R"(, "folders": [], "sites": [1]})"},
        {"a list that is an object", "{" + head + R"(, "folders": [], "sites": {}})"},
        {"no folders", "{" + head + R"(, "sites": []})"},
        {"an array at the top", "[{" + head + R"(, "folders": [], "sites": []}])"},
        {"nothing at all", ""},
        {"bytes that are no UTF-8 in a record", "{" + head + R"(, "folders": [], "sites": [)" +
                                                    QByteArray(site).replace("h.example", "h\xFF") + "]}"},
        {"a tab inside a string",
         "{" + head + R"(, "folders": [], "sites": [)" + QByteArray(site).replace("h.example", "h\t") + "]}"},
        {"a long escaped key",
         "{" + head + R"(, "folders": [], "sites": [], ")" + QByteArray(100, 'k') + R"(\u0041": 1})"},
        {"memos",
         "{" + head +
             R"(, "folders": [], "sites": [], "memos": ["6B29FC40-CA47-1067-B31D-00DD010662DA", "m"]})"},
        {"memos that are no memos", "{" + head + R"(, "folders": [], "sites": [], "memos": [1]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = parsedWhole(c.text);
        const auto actual = decoded(c.text);
        // Both must agree on taking or refusing the text before either value is dereferenced; a
        // refused text ends its case here.
        ASSERT_EQ(actual.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*actual, *expected);
            // Counting as it streams past agrees with what is read.
            EXPECT_EQ(counted(c.text),
                      (SiteExchange::Size{expected->folders.size(), expected->sites.size()}));
        }
    }
}

// Cut anywhere, the chunks give what the whole gives: every place of every record and member.
TEST(BundleOutline, ChunksOfAnySizeGiveWhatTheWholeGives)
{
    const QByteArray text = "\xEF\xBB\xBF{" + head + R"(, "folders": [)" + folder +
                            R"(], "extra": {"a": "\\\"]"},)" + R"( "s\u0069tes": [)" + site + ", " + site +
                            "]}";
    BundleOutline whole(true, 10, 10);
    ASSERT_TRUE(whole.feed(text) && whole.finish());
    ASSERT_EQ(whole.siteCount(), 2);
    ASSERT_EQ(whole.folderCount(), 1);
    // Places are byte offsets into the text as fed, with the three bytes of the byte order mark
    // included and the end exclusive. An offset counted from after the mark would cut out the
    // wrong bytes here.
    EXPECT_EQ(text.mid(whole.sites()[1].begin, whole.sites()[1].end - whole.sites()[1].begin), site);
    EXPECT_EQ(text.mid(whole.folders()[0].begin, whole.folders()[0].end - whole.folders()[0].begin), folder);
    // Chunks of one byte put a cut at every possible place; the larger sizes let one chunk hold
    // several tokens and end at shifting places. The last chunk is whatever remains, hence the
    // std::min.
    for (const qsizetype chunk : {1, 2, 3, 7, 64}) {
        SCOPED_TRACE(chunk);
        BundleOutline cut(true, 10, 10);
        for (qsizetype at = 0; at < text.size(); at += chunk)
            ASSERT_TRUE(cut.feed(QByteArrayView(text).sliced(at, std::min(chunk, text.size() - at))));
        ASSERT_TRUE(cut.finish());
        // The sizes are asserted first because the loops index both lists by the length of the
        // whole one.
        ASSERT_EQ(cut.sites().size(), whole.sites().size());
        for (qsizetype i = 0; i < whole.sites().size(); ++i) {
            EXPECT_EQ(cut.sites()[i].begin, whole.sites()[i].begin);
            EXPECT_EQ(cut.sites()[i].end, whole.sites()[i].end);
        }
        ASSERT_EQ(cut.members().size(), whole.members().size());
        for (qsizetype i = 0; i < whole.members().size(); ++i) {
            EXPECT_EQ(cut.members()[i].rawKey, whole.members()[i].rawKey);
            EXPECT_EQ(cut.members()[i].value.begin, whole.members()[i].value.begin);
            EXPECT_EQ(cut.members()[i].value.end, whole.members()[i].value.end);
        }
    }
}

// A list that passes its bound stops the reading there, whatever follows.
TEST(BundleOutline, ACountPastItsBoundStopsTheReading)
{
    // The bound on sites is 2. The first chunk reaches it with two records and is still taken; the
    // third record passes it. As that record stands before the words that are no JSON, the fault
    // has to be tooManySites and not one of syntax. Once refused, the outline goes on refusing,
    // even for a chunk that would close the text properly.
    BundleOutline outline(false, 2, 5);
    EXPECT_TRUE(outline.feed(R"({"sites": [{}, {})"));
    EXPECT_FALSE(outline.feed(R"(, {}, this is no JSON)"));
    EXPECT_EQ(outline.fault(), BundleOutline::Fault::tooManySites);
    EXPECT_FALSE(outline.feed("]}"));
}

// A bundle of many batches, read by several threads at once, still comes out as one reader going
// through it in order would give it: every record in its place, the progress rising to the whole,
// the first faulty record of the file named (not one a faster thread met first), a cancel heard.
TEST(BundleOutline, ManyBatchesGiveWhatOneReaderInOrderGives)
{
    // The count is tied to the size check below: 2 MiB over 12,000 records is about 175 bytes
    // each, so a lower count or a shorter site record can drop the text under it.
    constexpr qsizetype count = 12'000;
    const auto text = [&](const std::function<QByteArray(qsizetype)>& record) {
        QByteArray out = "{" + head + R"(, "folders": [)" + folder + R"(], "sites": [)";
        for (qsizetype i = 0; i < count; ++i)
            out += (i ? "," : "") + record(i);
        return out + "]}";
    };
    // Gives each record a name with its index from 0, so that a record in the wrong place shows up
    // in the comparison and a refusal can be traced to its record.
    const auto named = [](qsizetype i) {
        return QByteArray(site).replace("web ]} \\\" [{", "site-" + QByteArray::number(i));
    };
    const QByteArray good = text(named);
    ASSERT_GT(good.size(), 2 * 1024 * 1024) << "several batches";

    QList<std::pair<qint64, qint64>> told;
    const auto bundle = SiteExchange::decode(good, [&](qint64 done, qint64 total) {
        told.append({done, total});
        return true;
    });
    const auto expected = parsedWhole(good);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(bundle, *expected);
    ASSERT_EQ(bundle.sites.size(), count);
    EXPECT_EQ(bundle.sites[count - 1].name, QStringLiteral("site-%1").arg(count - 1));
    ASSERT_FALSE(told.isEmpty());
    for (qsizetype i = 1; i < told.size(); ++i)
        EXPECT_LE(told[i - 1].first, told[i].first);
    // The folder counts as a record too: 12,000 sites and one folder make 12,001. The steps before
    // may repeat a value but never fall.
    EXPECT_EQ(told.last(), (std::pair<qint64, qint64>{count + 1, count + 1}));

    // Helpers run on the threads the caller gives (an import gives its own, below the window's).
    std::atomic<int> helpersAsked{0};
    {
        YieldingPool threads;
        const auto helped = SiteExchange::decode(good, {}, [&](std::function<void()> help) {
            ++helpersAsked;
            return threads.tryStart(std::move(help));
        });
        EXPECT_EQ(helped, *expected);
    }
    // On a machine with a single thread no helper need be asked for, so the check would fail there
    // for no reason.
    if (QThread::idealThreadCount() > 1) {
        EXPECT_GT(helpersAsked.load(), 0);
    }

    // The sites go into a room made ahead when it holds them all; a smaller one is left unused.
    for (const qsizetype room : {count + 500, count - 1}) {
        SCOPED_TRACE(room);
        RoomAhead<Site> ahead(room, {});
        const auto roomed = SiteExchange::decode(good, {}, {}, &ahead);
        EXPECT_EQ(roomed, *expected);
        EXPECT_EQ(roomed.sites.capacity(), room >= count ? room : count);
    }

    // Two faulty records far apart: the later one sits where a batch read side by side with the
    // earlier one's meets it first.
    const QByteArray faulty = text([&](qsizetype i) {
        const QByteArray record = named(i);
        return i == 5'999 || i == 9'001 ? QByteArray(record).replace(R"("order": 0)", R"("order": "x")")
                                        : record;
    });
    // Which thread meets its faulty record first changes from run to run, so a single round could
    // pass by luck.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        try {
            SiteExchange::decode(faulty);
            ADD_FAILURE() << "a faulty record was taken";
        } catch (const SiteExchange::Refused& refused) {
            // The sentence counts from 1 while the names count from 0, so index 5,999 is the
            // 6000th site, named site-5999. Had the later fault been reported, the name would be
            // site-9001.
            EXPECT_TRUE(refused.sentence.contains(QStringLiteral("사이트 6000번째 'site-5999'의 order")))
                << refused.sentence.toStdString();
        }
    }

    // Cancelled once the sites are under way.
    bool cancelled = false;
    qsizetype toldAfterCancel = 0;
    EXPECT_THROW(SiteExchange::decode(good,
                                      [&](qint64 done, qint64) {
                                          // Looks at the flag before updating it, so the call that
                                          // cancels is not counted itself, only a call after it.
                                          // As the single folder accounts for one record, done
                                          // above 1 means that at least one site has been read.
                                          if (cancelled)
                                              ++toldAfterCancel;
                                          cancelled = cancelled || done > 1;
                                          return !cancelled;
                                      }),
                 SiteExchange::Cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(toldAfterCancel, 0);
}
