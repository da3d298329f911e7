/*
 * Turns a sequence of begin, key, value and end calls into indented JSON text, appended to the
 * caller's byte array as it goes. Each value, key and opening bracket first passes through
 * beforeValue(), which works out the comma, line break and indentation from the innermost entry of
 * levels_. A key sets afterKey_, so the value after it stays on the key's line. Calls must nest
 * properly: key() and the end calls need an open level.
 */
#include "Tavik/Core/Json/JsonWriter.h"

#include <cstring>

namespace tavik {

void JsonWriter::indent()
{
    out_.append(static_cast<qsizetype>(levels_.size() * 4), ' ');
}

void JsonWriter::beforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty())
        return;
    Level& level = levels_.back();
    // Only the first entry of a level goes without a comma; the line break comes after the comma,
    // so each entry starts its own line.
    if (!level.empty)
        out_.append(',');
    out_.append('\n');
    level.empty = false;
    indent();
}

void JsonWriter::open(char bracket)
{
    beforeValue();
    out_.append(bracket);
    levels_.push_back({});
}

void JsonWriter::close(char bracket)
{
    // The level goes first, so the bracket lines up with the line that opened it: closing the
    // second of two levels indents by 4 spaces, not 8.
    levels_.pop_back();
    out_.append('\n');
    indent();
    out_.append(bracket);
    if (levels_.empty())
        out_.append('\n');
}

void JsonWriter::beginObject()
{
    open('{');
}

void JsonWriter::endObject()
{
    close('}');
}

void JsonWriter::beginArray()
{
    open('[');
}

void JsonWriter::endArray()
{
    close(']');
}

void JsonWriter::key(const char* latin1)
{
    // Only the pointer is kept for the order check, so the key's characters must stay valid until
    // the next key of this level. An equal key fails the assertion too, and the key is written
    // without escaping.
    Level& level = levels_.back();
    Q_ASSERT_X(!level.lastKey || std::strcmp(level.lastKey, latin1) < 0, "JsonWriter::key",
               "keys out of order");
    level.lastKey = latin1;
    beforeValue();
    out_.append('"');
    out_.append(latin1);
    out_.append("\": ");
    afterKey_ = true;
}

void JsonWriter::escaped(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    qsizetype plainFrom = 0;
    const auto flush = [&](qsizetype upTo) { out_.append(utf8.constData() + plainFrom, upTo - plainFrom); };
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they stay in the plain run,
        // which is copied in one piece.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        flush(i);
        plainFrom = i + 1;
        switch (c) {
        case '"':
            out_.append("\\\"");
            break;
        case '\\':
            out_.append("\\\\");
            break;
        case '\b':
            out_.append("\\b");
            break;
        case '\f':
            out_.append("\\f");
            break;
        case '\n':
            out_.append("\\n");
            break;
        case '\r':
            out_.append("\\r");
            break;
        case '\t':
            out_.append("\\t");
            break;
        default:
            out_.append("\\u00");
            out_.append(hex[c >> 4]);
            out_.append(hex[c & 0xF]);
        }
    }
    flush(utf8.size());
}

void JsonWriter::value(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    beforeValue();
    out_.append('"');
    // A lone surrogate stands for a byte of a name that is no text (a remote path in another
    // encoding): UTF-8 has no form for it, so it goes as its escape, which reads back as itself.
    qsizetype runFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (!unit.isSurrogate())
            continue;
        // A proper pair stays in the run, both units skipped, so that toUtf8() sees them together
        // and forms one character.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        escaped(QStringView(text).sliced(runFrom, i - runFrom));
        const char16_t code = unit.unicode();
        out_.append("\\u");
        for (int shift = 12; shift >= 0; shift -= 4)
            out_.append(hex[(code >> shift) & 0xF]);
        runFrom = i + 1;
    }
    escaped(QStringView(text).sliced(runFrom));
    out_.append('"');
}

void JsonWriter::value(qint64 number)
{
    beforeValue();
    out_.append(QByteArray::number(number));
}

void JsonWriter::value(bool flag)
{
    beforeValue();
    out_.append(flag ? "true" : "false");
}

void JsonWriter::value(const QStringList& texts)
{
    beginArray();
    for (const QString& text : texts)
        value(text);
    endArray();
}

} // namespace tavik
