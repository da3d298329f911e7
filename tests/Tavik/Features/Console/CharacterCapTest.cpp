// The output cap against the plain way of keeping the newest characters (segmenting the whole text
// after every append): the same texts, and work in proportion to what is appended.
#include "Tavik/Features/Console/CharacterCap.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"

#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

#include <random>

using namespace tavik;

namespace {

// The plain way: the last n characters of the whole text.
QString wholeTextLast(const QString& text, qsizetype n)
{
    if (text.size() <= n)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype position = text.size();
    for (qsizetype k = 0; k < n; ++k) {
        position = finder.toPreviousBoundary();
        if (position <= 0)
            return text;
    }
    return text.mid(position);
}

// Text whose characters take one to many code units: letters, Hangul syllables and jamo sequences,
// combining accents, emoji with modifiers and joiners, tabs and line feeds. No flags: Qt pairs
// regional indicators by what came before them (after an emoji it splits a flag in two), so a
// flag segments differently once the text before it is cut away, cap or no cap. Pieces that can
// extend the character before them are broken up by a line feed before a character could grow
// past CharacterCap::longestCluster (`run` carries the count from one text to the next).
QString randomText(std::mt19937& random, int pieces, int& run)
{
    struct Part {
        QString text;
        bool startsAfresh;
    };
    static const Part parts[] = {
        {QStringLiteral("a"), true},         {QStringLiteral("xyz"), true},
        {QStringLiteral("한"), true},        {QStringLiteral("\u1100\u1161"), false},
        {QStringLiteral("\u0301"), false},   {QStringLiteral("e\u0301\u0302"), false},
        {QStringLiteral("👍🏽"), false}, {QStringLiteral("👩\u200d💻"), false},
        {QStringLiteral("\n"), true},        {QStringLiteral("\t"), true},
        {QStringLiteral(" "), true},         {QStringLiteral("\r\n"), true},
    };
    QString text;
    for (int i = 0; i < pieces; ++i) {
        const Part& part = parts[random() % std::size(parts)];
        run = part.startsAfresh ? int(part.text.size()) : run + int(part.text.size());
        if (run > 24) {
            text += u'\n';
            run = int(part.text.size());
        }
        text += part.text;
    }
    return text;
}

TEST(CharacterCap, KeepsTheSameNewestCharactersAsSegmentingTheWholeText)
{
    for (const qsizetype cap : {1, 7, 50, 400}) {
        SCOPED_TRACE(cap);
        std::mt19937 random{unsigned(cap)};
        CharacterCap capper;
        QString held;
        QString reference;
        int run = 0;
        for (int step = 0; step < 300; ++step) {
            const QString text = randomText(random, int(random() % 40), run);
            capper.append(held, text, cap);
            reference = wholeTextLast(reference + text, cap);
            ASSERT_EQ(held, reference) << step;
        }
    }
}

TEST(CharacterCap, LongLinesOfOtherScriptsAreCutAlikeToo)
{
    // Korean with single spaces and accents: no two ASCII characters in a row for tens of
    // thousands of code units, fed in uneven pieces into a cap of a few thousand.
    QString line;
    for (int i = 0; i < 12000; ++i)
        line += i % 7 == 0   ? QStringLiteral("e\u0301 ")
                : i % 3 == 0 ? QStringLiteral("\u1100\u1161")
                             : QStringLiteral("한 ");
    std::mt19937 random{11u};
    CharacterCap capper;
    QString held;
    QString reference;
    for (qsizetype at = 0; at < line.size();) {
        const qsizetype n = std::min<qsizetype>(line.size() - at, 1 + random() % 9000);
        capper.append(held, QStringView(line).mid(at, n), 3000);
        reference = wholeTextLast(reference + line.mid(at, n), 3000);
        ASSERT_EQ(held, reference) << at;
        at += n;
    }
}

TEST(CharacterCap, LastCharactersMatchSegmentingTheWholeText)
{
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        int run = 0;
        const QString text = randomText(random, int(random() % 200), run);
        for (const qsizetype n : {0, 1, 5, 80}) {
            ASSERT_EQ(CharacterCap::lastCharacters(text, n), wholeTextLast(text, n))
                << round << " " << n << " " << text.toStdString();
        }
    }
}

TEST(CharacterCap, AppendsCostWhatTheyAddNotWhatIsHeld)
{
    // A long run into a full cap: one megabyte of output in 1 KiB chunks, capped at 64 Ki
    // characters. Segmenting the whole text after each append would read about 65 million code
    // units; counting only what changes reads a few times the megabyte.
    ConsoleRecorder recorder([] { return QDateTime(); });
    recorder.noteInput("cat big.log\r", false);
    recorder.noteOutput("cat big.log\r\n");
    const QByteArray line = QByteArray("0123456789 한글 로그 e\xcc\x81 ").repeated(20).left(1023) + '\n';
    qint64 appended = 0;
    for (int i = 0; i < 1024; ++i) {
        recorder.noteOutput(line);
        appended += QString::fromUtf8(line).size();
    }
    const QString output = recorder.entries().last().output;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, output);
    qsizetype characters = 0;
    while (finder.toNextBoundary() > 0)
        ++characters;
    EXPECT_EQ(characters, recorder.maxOutputLength());
    EXPECT_LT(recorder.segmentedCodeUnits(), 4 * appended);
}

TEST(CharacterCap, AnEndlessRunOfCombiningMarksStaysBoundedAndCheap)
{
    // One letter followed by 100,000 accents, 10 at a time: a single character for the text engine.
    CharacterCap capper;
    QString held;
    capper.append(held, u"a", 100);
    const QString accents = QString(10, QChar(0x0301));
    for (int i = 0; i < 10000; ++i)
        capper.append(held, accents, 100);
    EXPECT_LE(held.size(), 100 * (CharacterCap::longestCluster + accents.size()));
    EXPECT_LT(capper.segmentedCodeUnits(), 10 * 100'001);
}

} // namespace
