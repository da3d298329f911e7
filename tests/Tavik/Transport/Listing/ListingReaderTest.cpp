// Listings read as they arrive: the same entries as from their whole text, in whatever pieces the
// bytes come, and no more held than their bound allows.
#include "Tavik/Transport/Listing/ListingReader.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Transport/Listing/BoundedAnswer.h"
#include "Tavik/Transport/Listing/LSParser.h"
#include "Tavik/Transport/Listing/ListingAnswer.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

struct Listing {
    const char* what;
    ListingForm form;
    ListingNames names;
    RemoteTextEncoding encoding;
    QByteArray bytes;
};

QList<RemoteEntry> readInPieces(const Listing& listing, qsizetype piece)
{
    ListingReader reader(listing.form, listing.names, RemoteTextCodec(listing.encoding));
    for (qsizetype at = 0; at < listing.bytes.size(); at += piece)
        EXPECT_TRUE(reader.feed(
            QByteArrayView(listing.bytes).sliced(at, std::min(piece, listing.bytes.size() - at))));
    return reader.finish();
}

QByteArray entryLine(int i, qsizetype nameLength)
{
    return "-rw-r--r-- 1 0 0 3 1700000000 " + QByteArray::number(i).rightJustified(8, '0') +
           QByteArray(nameLength - 8, 'n') + "\n";
}

} // namespace

TEST(ListingReader, ReadsAListingInAnyPiecesAsParseReadsItsWholeText)
{
    const auto E = ListingForm::epoch;
    const auto P = ListingForm::plain;
    const auto utf8 = RemoteTextEncoding::utf8;
    const auto cp949 = RemoteTextEncoding::cp949;
    const Listing listings[] = {
        {"escaped names, stray bytes and a link", E, ListingNames::escaped, utf8,
         "total 12\n"
         "drwxr-xr-x 2 0 0 4096 1700000000 .\n"
         "-rw-r--r-- 1 0 0 5 1700000000 \xed\x95\x9c\\ \\352\\270.txt\n"
         "lrwxrwxrwx 1 0 0 7 1700000000 bin -> usr/bin\n"
         "-????????? ? ? ? ? ? locked\n"
         "-rw-r--r-- 1 0 0 5 1700000000 last-without-a-line-feed"},
        {"a site in CP949, a character cut by a line feed", E, ListingNames::literal, cp949,
         "-rw-r--r-- 1 0 0 5 1700000000 \xb0\xa1.txt\n"
         "-rw-r--r-- 1 0 0 5 1700000000 \xb0\n\xa1\n"
         "-rw-r--r-- 1 0 0 5 1700000000 \x97\xc0\n"},
        {"names broken at line feeds, twins, blank lines", P, ListingNames::literal, utf8,
         "total 8\n\n"
         "-rw-r--r-- 1 a b 3 Mar  4 10:31 broken\n"
         "rest of its name\n"
         "-rw-r--r-- 1 a b 3 Mar  4 10:31 twin\n"
         "\n"
         "-rw-r--r-- 1 a b 3 Mar  4 10:31 twin\n"
         "-rw-r--r-- 1 a b 3 Mar  4 10:31 after\n"
         "x/y\n"},
        {"no listing at all", E, ListingNames::escaped, utf8, "This account is currently not available.\n"},
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.what);
        const QList<RemoteEntry> whole =
            LSParser::parse(RemoteTextCodec(listing.encoding).decode(listing.bytes), listing.form,
                            listing.names, RemoteTextCodec(listing.encoding));
        for (qsizetype piece = 1; piece <= listing.bytes.size(); ++piece)
            EXPECT_EQ(readInPieces(listing, piece), whole) << "in pieces of " << piece;
    }
    // The cases above are read as they were meant to be.
    EXPECT_EQ(readInPieces(listings[0], 3).size(), 4);
    EXPECT_FALSE(readInPieces(listings[2], 5)[0].exactName) << "a name broken at a line feed";
}

TEST(ListingReader, EndsOnceItsEntriesPassTheirBoundAndLetsThemGo)
{
    constexpr qsizetype bound = 256 << 10;
    ListingReader reader(ListingForm::epoch, ListingNames::escaped, RemoteTextCodec(), bound);
    int fed = 0;
    while (reader.feed(entryLine(fed, 1000)))
        ++fed;
    // Each entry holds its 1,000-character name as UTF-16: the bound is reached after at most
    // bound / 2,000 of them, and not long before.
    EXPECT_LE(fed, bound / 2000);
    EXPECT_GT(fed, bound / 4000);
    EXPECT_EQ(reader.held(), 0) << "what was read is let go";
    EXPECT_FALSE(reader.feed(entryLine(0, 10)));
    EXPECT_TRUE(reader.finish().isEmpty());

    // Short of its bound it reads everything and counts what it holds.
    ListingReader within(ListingForm::epoch, ListingNames::escaped, RemoteTextCodec(), bound);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(within.feed(entryLine(i, 1000)));
    EXPECT_GE(within.held(), 50 * 2000);
    EXPECT_LE(within.held(), bound);
    EXPECT_EQ(within.finish().size(), 50);
}

TEST(ListingReader, CountsEachRowAtWhatTheWindowHoldsForIt)
{
    // Rows of short names hold little here, but each costs the window its row beside its name: the
    // listing ends by their number, not only by the size of their texts.
    constexpr qsizetype bound = 1 << 20;
    ListingReader reader(ListingForm::epoch, ListingNames::escaped, RemoteTextCodec(), bound);
    qsizetype fed = 0;
    while (reader.feed(entryLine(int(fed), 12)))
        ++fed;
    EXPECT_LE(fed * ListingReader::rowOverhead, bound);
    // A 12-character name costs the window no more than 128 bytes of its own.
    EXPECT_GT(fed * (ListingReader::rowOverhead + 128), bound);
    EXPECT_TRUE(reader.finish().isEmpty());
}

TEST(ListingReader, HoldsNamesAndTargetsAtTheirSize)
{
    // Decoded text first takes the room of its bytes (three for a Hangul syllable in UTF-8), or
    // grows as it is composed, or keeps the room of a link's whole line: none of it is kept.
    const auto E = ListingForm::epoch;
    const auto P = ListingForm::plain;
    const auto utf8 = RemoteTextEncoding::utf8;
    const Listing listings[] = {
        {"escaped UTF-8 and a link", E, ListingNames::escaped, utf8,
         "-rw-r--r-- 1 0 0 5 1700000000 \\355\\225\\234\\352\\270\\200.txt\n"
         "lrwxrwxrwx 1 0 0 7 1700000000 \\355\\225\\234 -> \\352\\270\\200/\\355\\225\\234\n"
         "-rw-r--r-- 1 0 0 5 1700000000 stray\\377\\355\\225\\234\n"},
        {"literal UTF-8 and a link", P, ListingNames::literal, utf8,
         "-rw-r--r-- 1 a b 3 Mar  4 10:31 \xed\x95\x9c\xea\xb8\x80 \xec\x9d\xb4\xeb\xa6\x84.txt\n"
         "lrwxrwxrwx 1 a b 7 Mar  4 10:31 \xed\x95\x9c link -> a rather long target of the link\n"},
        {"escaped CP949", E, ListingNames::escaped, RemoteTextEncoding::cp949,
         "-rw-r--r-- 1 0 0 5 1700000000 \\260\\241\\260\\241.txt\n"
         "-rw-r--r-- 1 0 0 5 1700000000 \\227\\300\\260\\241\n"},
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.what);
        const QList<RemoteEntry> entries = readInPieces(listing, listing.bytes.size());
        ASSERT_FALSE(entries.isEmpty());
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.name.toStdString());
            EXPECT_EQ(entry.name.capacity(), entry.name.size());
            if (entry.kind.target()) {
                EXPECT_EQ(entry.kind.target()->capacity(), entry.kind.target()->size());
            }
        }
    }
    // The cases above are read as they were meant to be.
    EXPECT_EQ(readInPieces(listings[0], 7)[0].name, QString::fromUtf8("\xed\x95\x9c\xea\xb8\x80.txt"));
    EXPECT_EQ(readInPieces(listings[1], 7)[1].kind.target(), "a rather long target of the link");
}

TEST(ListingReader, LinesLongerThanAnyEntryArePassedOverUnread)
{
    const QByteArray tooLong = "-rw-r--r-- 1 0 0 3 1700000000 " + QByteArray(ListingReader::longestLine, 'x');
    for (const ListingNames names : {ListingNames::escaped, ListingNames::literal}) {
        ListingReader reader(ListingForm::epoch, names, RemoteTextCodec());
        EXPECT_TRUE(reader.feed(entryLine(1, 10)));
        // It arrives in pieces, as a server sends it, and never more than a line is held of it.
        for (qsizetype at = 0; at < tooLong.size(); at += 4096)
            EXPECT_TRUE(reader.feed(
                QByteArrayView(tooLong).sliced(at, std::min<qsizetype>(4096, tooLong.size() - at))));
        EXPECT_TRUE(reader.feed("\n" + entryLine(2, 10)));
        const auto entries = reader.finish();
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[1].name, "00000002nn");
        // In a literal listing a line that is no entry after a row is the rest of that row's name.
        EXPECT_EQ(entries[0].exactName, names == ListingNames::escaped);
    }
}

TEST(ListingReader, SaysWhetherItWasAListingAndWhatWasSaidInstead)
{
    const struct {
        QByteArray bytes;
        bool listing;
        QString lastLine;
    } cases[] = {
        {"This account is currently not available.\n", false, "This account is currently not available."},
        {"This service allows sftp connections only.", false, "This service allows sftp connections only."},
        {"first words\n  last words  \n\n   \n", false, "last words"},
        {"", false, ""},
        {"total 0\n", true, ""},
        {"-????????? ? ? ? ? ? a\n", true, ""},
        {"a greeting\n-rw-r--r-- 1 0 0 3 1700000000 f\nand a farewell\n", true, "a greeting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        ListingReader reader(ListingForm::epoch, ListingNames::escaped, RemoteTextCodec());
        reader.feed(c.bytes);
        reader.finish();
        EXPECT_EQ(reader.sawListing(), c.listing);
        EXPECT_EQ(reader.lastLine(), c.lastLine);
    }
}

TEST(ListingAnswer, HoldsTheStartOfItsErrorsAndStopsAtEitherBound)
{
    const ListingAnswer::Limits limits{64 << 10, 1 << 20, 16};
    using Stream = CommandAnswer::Stream;
    {
        ListingAnswer answer("~/box", ListingForm::epoch, ListingNames::escaped, RemoteTextCodec(), limits);
        EXPECT_FALSE(answer.take(Stream::error, "ls: cannot access 'a': Permission denied\n"));
        EXPECT_FALSE(answer.take(Stream::output, "total 0\n" + entryLine(1, 20)));
        EXPECT_EQ(answer.error(), "ls: cannot acces");
        // The line the bound cut through is a kept one; every later line is counted, not kept.
        EXPECT_EQ(answer.errorLinesLeftOut(), 0);
        EXPECT_FALSE(answer.take(Stream::error, "ls: cannot access 'b': Permission denied\nls: cannot"));
        EXPECT_FALSE(answer.take(Stream::error, " access 'c': Permission denied\n"));
        EXPECT_EQ(answer.errorLinesLeftOut(), 2);
        EXPECT_EQ(answer.error(), "ls: cannot acces");
        EXPECT_EQ(answer.entries().size(), 1);
    }
    {
        // Entries past what they may hold: the folder has too many to list.
        ListingAnswer answer("~/box", ListingForm::epoch, ListingNames::escaped, RemoteTextCodec(), limits);
        std::optional<QString> refusal;
        for (int i = 0; i < 1000 && !refusal; ++i)
            refusal = answer.take(Stream::output, entryLine(i, 200));
        EXPECT_EQ(refusal, "폴더에 든 항목이 너무 많아 목록을 보여 주지 않습니다: ~/box");
    }
    for (const Stream stream : {Stream::output, Stream::error}) {
        // Anything else past what may arrive at all: the answer was too large.
        ListingAnswer answer("/", ListingForm::epoch, ListingNames::escaped, RemoteTextCodec(), limits);
        std::optional<QString> refusal;
        qsizetype sent = 0;
        while (!refusal && sent <= limits.received) {
            refusal = answer.take(stream, QByteArray(4096, 'z') + "\n");
            sent += 4097;
        }
        EXPECT_EQ(refusal, BoundedAnswer::tooLarge(limits.received));
        EXPECT_GT(sent, limits.received);
    }
}

TEST(BoundedAnswer, HoldsBothStreamsUpToItsBoundOrTheLastOfThem)
{
    using Stream = CommandAnswer::Stream;
    {
        BoundedAnswer answer(AnswerBound::upTo(10));
        EXPECT_FALSE(answer.take(Stream::output, "12345"));
        EXPECT_FALSE(answer.take(Stream::error, "67890"));
        EXPECT_EQ(answer.output(), "12345");
        EXPECT_EQ(answer.error(), "67890");
        // One byte more than both streams may hold together.
        EXPECT_EQ(answer.take(Stream::output, "x"), BoundedAnswer::tooLarge(10));
        EXPECT_TRUE(answer.output().isEmpty());
        EXPECT_TRUE(answer.error().isEmpty());
    }
    EXPECT_EQ(BoundedAnswer::tooLarge(1 << 20), "서버의 답이 너무 커서 받다가 멈췄습니다 (한도 1 MB)");

    // The user's own command runs to its end: what is held is the last part of each stream, from
    // the start of a line, never more than twice the bound.
    constexpr qsizetype bound = 1000;
    BoundedAnswer answer(AnswerBound::lastOf(bound));
    QByteArray sent;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + "\n";
        sent += line;
        EXPECT_FALSE(answer.take(Stream::output, line));
        EXPECT_LE(answer.output().size(), 2 * bound);
    }
    EXPECT_FALSE(answer.take(Stream::error, QByteArray(5000, 'e') + "\nthe last words\n"));
    EXPECT_GE(answer.output().size(), bound - 16);
    EXPECT_TRUE(sent.endsWith(answer.output()));
    EXPECT_TRUE(answer.output().startsWith("line ")) << "it starts at a line";
    EXPECT_TRUE(answer.error().endsWith("\nthe last words\n"));
    EXPECT_LE(answer.error().size(), 2 * bound);
}

TEST(ListingReader, HandsItsEntriesOnInPartsAndStillCountsThem)
{
    // A literal listing whose names break at line feeds: the line after an entry may mark it, so
    // an entry is handed on only once the line after it has come.
    QByteArray bytes = "total 8\n";
    for (int i = 0; i < 12; ++i) {
        bytes += "-rw-r--r-- 1 a b 3 Mar  4 10:31 name" + QByteArray::number(i) + "\n";
        if (i % 4 == 2)
            bytes += "rest of its name\n";
    }
    const Listing listing{"", ListingForm::plain, ListingNames::literal, RemoteTextEncoding::utf8, bytes};
    const QList<RemoteEntry> whole = readInPieces(listing, bytes.size());
    ASSERT_EQ(whole.size(), 12);
    ASSERT_FALSE(whole[2].exactName);
    for (const qsizetype part : {1, 2, 3, 5, 12}) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), bytes.size()}) {
            SCOPED_TRACE(testing::Message() << "parts of " << part << ", pieces of " << piece);
            ListingReader reader(listing.form, listing.names, RemoteTextCodec());
            QList<QList<RemoteEntry>> parts;
            reader.handOnInParts([&](QList<RemoteEntry> some) { parts.append(std::move(some)); }, part);
            for (qsizetype at = 0; at < bytes.size(); at += piece)
                ASSERT_TRUE(
                    reader.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at))));
            QList<RemoteEntry> all;
            for (const auto& some : parts) {
                EXPECT_EQ(some.size(), part);
                all += some;
            }
            EXPECT_EQ(reader.handedOn(), all.size());
            const QList<RemoteEntry> rest = reader.finish();
            EXPECT_GE(rest.size(), 1) << "the last entry waits for the end";
            EXPECT_LE(rest.size(), part);
            all += rest;
            EXPECT_EQ(all, whole);
        }
    }

    // What was handed on still counts against the bound: the listing ends where it ends whole.
    constexpr qsizetype bound = 256 << 10;
    const auto fedUntilTheEnd = [&](bool inParts) {
        ListingReader reader(ListingForm::epoch, ListingNames::escaped, RemoteTextCodec(), bound);
        qsizetype handed = 0;
        if (inParts)
            reader.handOnInParts([&](QList<RemoteEntry> some) { handed += some.size(); }, 4);
        int fed = 0;
        while (fed < 10 * bound / 2000 && reader.feed(entryLine(fed, 1000)))
            ++fed;
        EXPECT_EQ(reader.held(), 0);
        EXPECT_FALSE(reader.feed(entryLine(0, 10)));
        EXPECT_EQ(handed, reader.handedOn());
        return fed;
    };
    const int wholeFed = fedUntilTheEnd(false);
    const int partsFed = fedUntilTheEnd(true);
    EXPECT_LE(partsFed, bound / 2000);
    EXPECT_GE(partsFed, wholeFed - 4);
}

TEST(ListingReader, HandsOnNoRowLsCouldNotLookAtBeforeTheEnd)
{
    // Its error stream may yet say such an entry was gone: the rows wait for the end, after the others.
    QByteArray bytes = "total 8\n";
    for (int i = 0; i < 9; ++i) {
        bytes += "-rw-r--r-- 1 a b 3 Mar  4 10:31 name" + QByteArray::number(i) + "\n";
        if (i % 3 == 1)
            bytes += "-????????? ? ? ? ? ? unlooked" + QByteArray::number(i) + "\n";
    }
    // In a literal listing the line after a row may be the rest of its name: the row it marks is
    // the one it follows, kept back or not.
    bytes += "-????????? ? ? ? ? ? broken\nrest of its name\n-rw-r--r-- 1 a b 3 Mar  4 10:31 last\n";
    const Listing listing{"", ListingForm::plain, ListingNames::literal, RemoteTextEncoding::utf8, bytes};
    const QList<RemoteEntry> whole = readInPieces(listing, bytes.size());
    ASSERT_EQ(whole.size(), 14);
    for (const qsizetype part : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "parts of " << part);
        ListingReader reader(listing.form, listing.names, RemoteTextCodec());
        QList<RemoteEntry> handed;
        reader.handOnInParts([&](QList<RemoteEntry> some) { handed += some; }, part);
        ASSERT_TRUE(reader.feed(bytes));
        for (const RemoteEntry& entry : handed)
            EXPECT_FALSE(LSParser::unlooked(entry)) << entry.name.toStdString();
        const QList<RemoteEntry> rest = reader.finish();
        QStringList restNames;
        for (const RemoteEntry& entry : rest)
            restNames << entry.name;
        EXPECT_EQ(restNames.mid(restNames.size() - 4),
                  (QStringList{"unlooked1", "unlooked4", "unlooked7", "broken"}))
            << restNames.join(u' ').toStdString();
        QList<RemoteEntry> all = handed + rest;
        auto byName = [](const RemoteEntry& a, const RemoteEntry& b) { return a.name < b.name; };
        std::sort(all.begin(), all.end(), byName);
        QList<RemoteEntry> expected = whole;
        std::sort(expected.begin(), expected.end(), byName);
        EXPECT_EQ(all, expected);
    }
    const auto broken = std::find_if(whole.begin(), whole.end(),
                                     [](const RemoteEntry& entry) { return entry.name == "broken"; });
    ASSERT_NE(broken, whole.end());
    EXPECT_FALSE(broken->exactName);
    EXPECT_TRUE(std::all_of(whole.begin(), whole.end(), [](const RemoteEntry& entry) {
        return entry.name == "broken" || entry.exactName;
    }));
}
