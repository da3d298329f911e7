/*
 * Converts memos between a map and a flat JSON array in which each identifier is followed by its
 * text. Encoding builds the bytes by hand, while decoding goes through Qt's parser and then checks
 * each pair. Decoding is all or nothing: one bad entry rejects the whole array.
 */
#include "Tavik/Core/Memos/MemoArray.h"

#include "Tavik/Core/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tavik {

namespace {

void appendString(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        // Plain char may be signed; without the cast, bytes of non-ASCII characters could be
        // negative, pass the test below 0x20 and index hex out of range.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xF]);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

} // namespace

QByteArray MemoArray::encode(const MemoMap& memos)
{
    QByteArray out("[");
    bool first = true;
    // The map iterates in key order, so equal maps give identical bytes. Two memos become four
    // strings, and an empty map gives "[]".
    for (auto it = memos.cbegin(); it != memos.cend(); ++it) {
        if (!first)
            out.append(',');
        first = false;
        appendString(out, UuidText::format(it.key()));
        out.append(',');
        appendString(out, it.value());
    }
    out.append(']');
    return out;
}

std::optional<MemoMap> MemoArray::decode(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    // An odd count leaves an identifier without its text; refusing it here also keeps the read at
    // i + 1 within the array.
    if (array.size() % 2 != 0)
        return std::nullopt;
    MemoMap memos;
    for (qsizetype i = 0; i < array.size(); i += 2) {
        const QJsonValue key = array.at(i);
        const QJsonValue text = array.at(i + 1);
        if (!key.isString() || !text.isString())
            return std::nullopt;
        const auto id = UuidText::parse(key.toString());
        if (!id)
            return std::nullopt;
        memos.insert(*id, text.toString());
    }
    return memos;
}

std::optional<MemoMap> MemoArray::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // The parser also accepts an object at the top level, so the array check is needed besides the
    // error check.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return decode(QJsonValue(doc.array()));
}

} // namespace tavik
