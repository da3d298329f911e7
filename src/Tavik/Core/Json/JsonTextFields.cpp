/*
 * Reads one JSON object straight from its UTF-8 bytes, accepting a narrow subset and throwing
 * NotPlain for the rest. The constructor walks the text once with a Scanner, checks it to the end
 * and records each member's key and kind with either its value or its span of bytes. The typed
 * readers look members up in that list and decode strings on demand; string lists and nested
 * objects are scanned again from their spans. decoded() does no checking of its own and relies on
 * the Scanner having passed the text. Wrong types and missing required members also throw
 * NotPlain, which is built without a key or a reason.
 */
#include "Tavik/Core/Json/JsonTextFields.h"

#include "Tavik/Core/HexDigit.h"
#include "Tavik/Core/UuidText.h"

#include <cstring>

namespace tavik {

namespace {

using NotPlain = JsonTextFields::NotPlain;

// Deeper values are rare in a record, and left to the parser.
constexpr int maxDepth = 32;
// So are objects of many members: each key is compared with those before it.
constexpr qsizetype maxMembers = 64;

// The four hexadecimal digits of a \u escape at `at`.
char16_t escapedUnit(const char* at)
{
    // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE, then 0xE9. The
    // four bytes are read without an end test, so the caller must know that they are there.
    uint code = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(static_cast<unsigned char>(at[i]));
        if (digit < 0)
            throw NotPlain{};
        code = code << 4 | uint(digit);
    }
    return char16_t(code);
}

// Half of a UTF-16 pair, which stands for no character alone and is not allowed in UTF-8.
bool isSurrogate(uint code)
{
    return code >= 0xD800 && code <= 0xDFFF;
}

// A forward cursor over bytes it does not copy, so the text must outlive it and the views that
// string() returns. peek() and expect() throw at the end of the text, while take() just answers
// false, which lets number() and container() try a character that may be absent.
class Scanner {
public:
    explicit Scanner(QByteArrayView text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    const char* at() const { return m_at; }
    bool atEnd() const { return m_at == m_end; }
    char peek() const
    {
        if (m_at == m_end)
            throw NotPlain{};
        return *m_at;
    }
    void expect(char c)
    {
        if (peek() != c)
            throw NotPlain{};
        ++m_at;
    }
    // Passes `c` when it is next.
    bool take(char c)
    {
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }
    void skipBlanks()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // A string from its opening quote: the bytes between the quotes, and whether any is escaped.
    QByteArrayView string(bool& escaped)
    {
        // Nothing is decoded here: the view keeps its escapes, and the flag tells whether
        // decoded() has to resolve them. Escapes are passed over whole, so an escaped quote does
        // not end the string.
        expect('"');
        const char* const begin = m_at;
        escaped = false;
        for (;;) {
            if (m_at == m_end)
                throw NotPlain{};
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                const QByteArrayView text(begin, m_at - begin);
                ++m_at;
                return text;
            }
            if (c == '\\') {
                escape();
                escaped = true;
            } else if (c >= 0x80) {
                character();
            } else if (c < 0x20) {
                // JSON wants control characters, such as a line break inside a string, written as
                // escapes.
                throw NotPlain{};
            } else {
                ++m_at;
            }
        }
    }

    // A whole number of at most 18 digits, which the parser keeps exactly as it is written.
    qint64 number()
    {
        const bool negative = take('-');
        qint64 value = 0;
        int digits = 0;
        // A leading zero must stand alone: "0" and "-0" give 0, while "07" stops after the zero
        // and the test further down refuses the 7.
        if (take('0')) {
            digits = 1;
        } else {
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
                // The largest value built is 999999999999999999, well inside qint64, so neither
                // the multiplication nor the negation can overflow.
                if (++digits > 18)
                    throw NotPlain{};
                value = value * 10 + (*m_at++ - '0');
            }
        }
        // A lone minus sign ends here, and so does a character that starts no value, because
        // value() sends whatever it does not recognise to number().
        if (digits == 0)
            throw NotPlain{};
        // A fraction, an exponent, or a digit after a leading zero.
        if (m_at < m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E' || (*m_at >= '0' && *m_at <= '9')))
            throw NotPlain{};
        return negative ? -value : value;
    }

    void word(const char* literal)
    {
        // The length test keeps memcmp() inside the text. What follows the word is left to the
        // caller: "truex" passes here and fails when a comma or closing bracket is expected.
        const auto length = qsizetype(std::strlen(literal));
        if (m_end - m_at < length || std::memcmp(m_at, literal, std::size_t(length)) != 0)
            throw NotPlain{};
        m_at += length;
    }

    // Any value, checked and passed over.
    void value(int depth)
    {
        // Bounds the recursion, and with it the stack, on deeply nested input. The outermost
        // object counts as depth 1 and its members' values as 2.
        if (depth > maxDepth)
            throw NotPlain{};
        bool escaped = false;
        switch (peek()) {
        case '"':
            string(escaped);
            return;
        case 't':
            word("true");
            return;
        case 'f':
            word("false");
            return;
        case 'n':
            word("null");
            return;
        case '[':
            container(']', depth, [&] { value(depth + 1); });
            return;
        case '{':
            container('}', depth, [&] {
                // Keys are checked as strings but not compared here. An escaped or repeated key in
                // a nested object is refused once requiredObject() opens that object.
                string(escaped);
                skipBlanks();
                expect(':');
                skipBlanks();
                value(depth + 1);
            });
            return;
        default:
            number();
        }
    }

    // From the opening bracket to `close`, each element read by `element`.
    template <typename Element> void container(char close, int depth, const Element& element)
    {
        if (depth > maxDepth)
            throw NotPlain{};
        // The opening bracket is passed without being looked at, so the caller must have seen it.
        ++m_at;
        skipBlanks();
        if (take(close))
            return;
        for (;;) {
            element();
            skipBlanks();
            if (take(close))
                return;
            // After a comma another element has to follow, so "[1,]" fails: element() meets the
            // bracket and finds no digit.
            expect(',');
            skipBlanks();
        }
    }

private:
    // An escape from its backslash. NUL and surrogates are left to the parser.
    void escape()
    {
        ++m_at;
        switch (peek()) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            ++m_at;
            return;
        case 'u': {
            // Five bytes are the u and its four digits; escapedUnit() depends on this test.
            if (m_end - m_at < 5)
                throw NotPlain{};
            const char16_t unit = escapedUnit(m_at + 1);
            if (unit == 0 || isSurrogate(unit))
                throw NotPlain{};
            m_at += 5;
            return;
        }
        default:
            throw NotPlain{};
        }
    }

    // One character of two to four bytes: well-formed UTF-8 only, and no noncharacter.
    void character()
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_at);
        const auto lead = bytes[0];
        int length = 0;
        uint code = 0;
        // The lead byte gives the length and the top bits, and each further byte adds six. C3 A9
        // starts as 3 and becomes 3 << 6 | 0x29 = 0xE9. C0 and C1 are left out because they could
        // begin nothing but overlong forms.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            throw NotPlain{};
        }
        // Must precede the loop, which reads the remaining bytes without an end test.
        if (m_end - m_at < length)
            throw NotPlain{};
        for (int i = 1; i < length; ++i) {
            if ((bytes[i] & 0xC0) != 0x80)
                throw NotPlain{};
            code = code << 6 | (bytes[i] & 0x3F);
        }
        // E0 80 80 has the right bit pattern but spells 0 in three bytes, hence a minimum for each
        // length. The mask finds the last two code points of a plane, such as FFFE and 1FFFF.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool nonCharacter = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
        if (overlong || code > 0x10FFFF || isSurrogate(code) || nonCharacter)
            throw NotPlain{};
        m_at += length;
    }

    const char* m_at;
    const char* const m_end;
};

// A string's bytes between its quotes, checked by Scanner::string, as text.
QString decoded(QByteArrayView text, bool escaped)
{
    if (!escaped)
        return QString::fromUtf8(text);
    QString out;
    // UTF-8 never needs fewer bytes than UTF-16 needs units, and escapes shrink, so this one
    // allocation is enough.
    out.reserve(text.size());
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char* run = at;
        // Cutting at a backslash cannot split a character, since the bytes of a multi-byte
        // character are 0x80 or above.
        while (at < end && *at != '\\')
            ++at;
        out += QString::fromUtf8(run, at - run);
        if (at == end)
            break;
        ++at;
        switch (*at++) {
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u':
            // One unit is a whole character here, because the Scanner refused surrogates.
            out += QChar(escapedUnit(at));
            at += 4;
            break;
        default: // '"', '\\' and '/' stand for themselves
            out += QLatin1Char(at[-1]);
        }
    }
    return out;
}

} // namespace

JsonTextFields::JsonTextFields(QByteArrayView text)
{
    Scanner scan(text);
    scan.skipBlanks();
    if (scan.peek() != '{')
        throw NotPlain{};
    scan.container('}', 1, [&] {
        Member member;
        bool keyEscaped = false;
        member.key = scan.string(keyEscaped);
        // Refusing escaped keys lets the duplicate test and present() compare raw bytes. The 65th
        // member is refused too, which holds the pairwise search below to 64 * 63 / 2 = 2016
        // comparisons.
        if (keyEscaped || m_members.size() >= maxMembers)
            throw NotPlain{};
        for (const Member& before : m_members)
            if (before.key == member.key)
                throw NotPlain{};
        scan.skipBlanks();
        scan.expect(':');
        scan.skipBlanks();
        // Taken before the value is passed, so the span of an array or object includes its
        // brackets, which a second scan needs to start from.
        const char* const begin = scan.at();
        switch (scan.peek()) {
        case '"':
            member.kind = Kind::string;
            member.text = scan.string(member.escaped);
            break;
        case 't':
        case 'f':
            member.kind = Kind::boolean;
            member.flag = scan.peek() == 't';
            scan.word(member.flag ? "true" : "false");
            break;
        case 'n':
            member.kind = Kind::null;
            scan.word("null");
            break;
        case '[':
        case '{':
            member.kind = scan.peek() == '[' ? Kind::array : Kind::object;
            scan.value(2);
            member.text = QByteArrayView(begin, scan.at() - begin);
            break;
        default:
            member.kind = Kind::number;
            member.number = scan.number();
        }
        m_members.append(member);
    });
    // Blanks may follow the closing brace; anything else means that the text is more than one
    // object.
    scan.skipBlanks();
    if (!scan.atEnd())
        throw NotPlain{};
}

// A null member gives nullptr like a missing one, so the optional readers return nullopt for both
// and required() refuses both. The pointer leads into m_members and is good while this object
// lives.
const JsonTextFields::Member* JsonTextFields::present(QLatin1String key) const
{
    for (const Member& member : m_members)
        if (member.key.size() == key.size() &&
            std::memcmp(member.key.data(), key.data(), std::size_t(key.size())) == 0)
            return member.kind == Kind::null ? nullptr : &member;
    return nullptr;
}

const JsonTextFields::Member& JsonTextFields::required(QLatin1String key) const
{
    const Member* member = present(key);
    if (!member)
        throw NotPlain{};
    return *member;
}

QString JsonTextFields::requiredString(QLatin1String key) const
{
    const Member& member = required(key);
    if (member.kind != Kind::string)
        throw NotPlain{};
    return decoded(member.text, member.escaped);
}

std::optional<QString> JsonTextFields::optionalString(QLatin1String key) const
{
    // Absence is settled here and the rest left to the required reader, so a present member of the
    // wrong type throws. The other optional readers work the same way.
    if (!present(key))
        return std::nullopt;
    return requiredString(key);
}

qint64 JsonTextFields::requiredInteger(QLatin1String key) const
{
    const Member& member = required(key);
    if (member.kind != Kind::number)
        throw NotPlain{};
    return member.number;
}

std::optional<qint64> JsonTextFields::optionalInteger(QLatin1String key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredInteger(key);
}

bool JsonTextFields::requiredBool(QLatin1String key) const
{
    const Member& member = required(key);
    if (member.kind != Kind::boolean)
        throw NotPlain{};
    return member.flag;
}

std::optional<bool> JsonTextFields::optionalBool(QLatin1String key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredBool(key);
}

QUuid JsonTextFields::requiredUuid(QLatin1String key) const
{
    const Member& member = required(key);
    if (member.kind != Kind::string)
        throw NotPlain{};
    // Text without escapes goes to the UUID parser as bytes, which saves building a QString.
    const auto id =
        member.escaped ? UuidText::parse(decoded(member.text, true)) : UuidText::parse(member.text);
    if (!id)
        throw NotPlain{};
    return *id;
}

std::optional<QUuid> JsonTextFields::optionalUuid(QLatin1String key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredUuid(key);
}

QStringList JsonTextFields::requiredStringList(QLatin1String key) const
{
    const Member& member = required(key);
    if (member.kind != Kind::array)
        throw NotPlain{};
    QStringList list;
    Scanner scan(member.text);
    // The constructor has already checked this span as a well-formed array, so what can still fail
    // is an element that is not a string. An empty array gives an empty list.
    scan.container(']', 1, [&] {
        if (scan.peek() != '"')
            throw NotPlain{};
        bool escaped = false;
        const QByteArrayView text = scan.string(escaped);
        list.append(decoded(text, escaped));
    });
    return list;
}

std::optional<QStringList> JsonTextFields::optionalStringList(QLatin1String key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredStringList(key);
}

JsonTextFields JsonTextFields::requiredObject(QLatin1String key) const
{
    const Member& member = required(key);
    if (member.kind != Kind::object)
        throw NotPlain{};
    // The nested bytes get a reader of their own: depth starts at 1 again, and the member limit
    // and duplicate test now apply to this object's keys.
    return JsonTextFields(member.text);
}

std::optional<JsonTextFields> JsonTextFields::optionalObject(QLatin1String key) const
{
    if (!present(key))
        return std::nullopt;
    return requiredObject(key);
}

} // namespace tavik
