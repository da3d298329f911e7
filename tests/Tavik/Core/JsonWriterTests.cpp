/*
 * Checks the bytes `JsonWriter` produces against `QJsonDocument`'s indented output. Records go
 * through both routes, `writeJson` into the writer and `toJson` into Qt, and the results must
 * match exactly, blanks and escapes included. One further test drives the writer by hand to cover
 * nesting and empty containers.
 */
#include "Tavik/Core/Json/JsonWriter.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tavik;

namespace {

// The reference for the tests below: its layout, key order and escapes are Qt's own.
QByteArray qtIndented(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

template <typename Record> QByteArray streamed(const Record& r)
{
    QByteArray out;
    JsonWriter w(out);
    r.writeJson(w);
    return out;
}

} // namespace

// The streamed form must be byte for byte what Qt writes for the same record, so a file saved
// either way is the same file.
TEST(JsonWriter, RecordsStreamExactlyAsQtIndentsThem)
{
    QFile file(QStringLiteral(TAVIK_FIXTURES_DIR "/catalogue/every-field.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    const Site full = Site::fromJson(doc["sites"].toArray()[0]);
    const SiteFolder folder = SiteFolder::fromJson(doc["folders"].toArray()[0]);

    Site empty;
    Site awkward;
    awkward.name = QString::fromUtf8("q\"\\/ \x01\x1f\x7f\t\r\n\b\f \u2028 é 한글 \U0001F600");
    awkward.tags = {QString(), QStringLiteral("/")};
    // The lowest 64-bit value has no positive counterpart, so a writer that negates before
    // printing digits would overflow here.
    awkward.order = std::numeric_limits<qint64>::min();
    awkward.serialDevice = SerialDeviceIdentity{.lastPath = QStringLiteral("/dev/ttyACM0")};
    awkward.kind = SiteKind::ssh;
    awkward.settings.pins = QStringList();
    // 9223372036854775807 has no exact `double`; a detour through one would round it to
    // 9223372036854775808.
    awkward.settings.baudRate = std::numeric_limits<qint64>::max();

    // Bytes of a remote name that are no UTF-8 travel as lone surrogates (U+DC80 + byte - 0x80);
    // a lone surrogate of any other kind must not be lost either.
    Site strayBytes;
    // By the rule above, byte 0xB0 becomes 0xDC80 + 0xB0 - 0x80 = 0xDCB0.
    const QString cp949 = QStringView(u"~/\xDCB0\xDCED\xDCB1\xDCDB").toString();
    // The `b` is joined on separately because it is a hex digit and would otherwise extend the
    // escape `\xD800`. The emoji is the pair D83D DE00, so DBFF stands before another high
    // surrogate and DC00 after a finished pair: both stay alone right beside a valid pair.
    strayBytes.name = QStringView(u"a\xD800").toString() + QStringLiteral("b") + QChar(0xDBFF) +
                      QString::fromUtf8("\U0001F600") + QChar(0xDC00);
    strayBytes.settings.pins = QStringList{cp949};
    strayBytes.expandedPaths = {cp949 + QChar(u'/') + QChar(0xDCFF) + QStringLiteral("\"x")};
    strayBytes.lastPath = cp949;

    for (const Site& s : {full, empty, awkward, strayBytes})
        EXPECT_EQ(streamed(s), qtIndented(s.toJson())) << s.name.toStdString();
    EXPECT_EQ(streamed(folder), qtIndented(folder.toJson()));
    const SiteFolder blank;
    EXPECT_EQ(streamed(blank), qtIndented(blank.toJson()));
}

// An empty object followed by a filled one in the same list shows that commas and indentation
// recover after a container without content. The keys are written in sorted order on purpose: the
// writer keeps the order of the calls, while `QJsonObject` sorts.
TEST(JsonWriter, NestedContainersAndEmptyOnes)
{
    QByteArray out;
    JsonWriter w(out);
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.endArray();
    w.key("b");
    w.beginArray();
    w.beginObject();
    w.endObject();
    w.beginObject();
    w.member("x", qint64(-5));
    w.member("y", false);
    w.endObject();
    w.endArray();
    w.member("c", QStringList{"1", "2"});
    w.endObject();
    const QJsonObject expected{{"a", QJsonArray{}},
                               {"b", QJsonArray{QJsonObject{}, QJsonObject{{"x", -5}, {"y", false}}}},
                               {"c", QJsonArray{"1", "2"}}};
    EXPECT_EQ(out, qtIndented(expected));
}
