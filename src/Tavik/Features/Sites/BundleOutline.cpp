/*
 * Runs a small state machine over the bytes of a JSON text: one state says which token is being
 * read, another what may follow it, and a stack of open brackets gives the depth. Reading starts
 * and ends of values at depth 1 finds the top-level members, and at depth 2 the records of a list
 * being counted. All state lives in the object, so a chunk may end anywhere, even inside an escape
 * or a byte order mark. Chunks go to feed in order and finish comes last, since only it can tell a
 * complete document from one cut short.
 */
#include "Tavik/Features/Sites/BundleOutline.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

namespace tavik {

namespace {

bool isJsonBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Numbers and the words true, false and null run up to the next blank or punctuation; whether the
// run is a value is the parser's to say.
bool isScalarByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
}

constexpr unsigned char byteOrderMark[] = {0xEF, 0xBB, 0xBF};

} // namespace

BundleOutline::BundleOutline(bool keepsSpans, qsizetype maxSites, qsizetype maxFolders)
    : m_keepsSpans(keepsSpans), m_maxSites(maxSites), m_maxFolders(maxFolders)
{}

// Returns false so that callers can pass the result straight on; feed and finish refuse to go on
// once a fault is set.
bool BundleOutline::fail(Fault fault)
{
    m_fault = fault;
    return false;
}

bool BundleOutline::feed(QByteArrayView bytes)
{
    if (m_fault != Fault::none)
        return false;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        // Most of a bundle is the inside of strings and the indentation between members: those runs
        // are passed over whole.
        const char* run = at;
        // Keys of the outermost object are left out of the skipping because step has to collect
        // their bytes one at a time.
        if (m_lexeme == Lexeme::string && !(m_stringIsKey && m_containers.size() == 1)) {
            const auto* quote = static_cast<const char*>(std::memchr(at, '"', std::size_t(end - at)));
            const char* stop = quote ? quote : end;
            // The search stops at the quote found above; a backslash beyond it belongs to later
            // text. If the backslash comes first, the quote may be an escaped one, so step must
            // see the backslash.
            const auto* escape = static_cast<const char*>(std::memchr(at, '\\', std::size_t(stop - at)));
            run = escape ? escape : stop;
        } else if (m_lexeme == Lexeme::none && (m_bomBytes == 0 || m_bomBytes == 3)) {
            // (Not in the middle of a byte order mark, which only its next byte may follow.)
            while (run < end && (*run == ' ' || *run == '\n'))
                ++run;
        }
        // Skipped bytes count too: offsets are positions in the whole text, not in the chunk.
        m_offset += run - at;
        at = run;
        if (at == end)
            break;
        if (!step(static_cast<unsigned char>(*at)))
            return false;
        ++m_offset;
        ++at;
    }
    return true;
}

bool BundleOutline::finish()
{
    if (m_fault != Fault::none)
        return false;
    // A number or word has no closing byte, so the end of the text ends it. It can still be the
    // record that passes a bound; otherwise the containers around it are still open and the check
    // below fails.
    if (m_lexeme == Lexeme::scalar) {
        m_lexeme = Lexeme::none;
        if (!valueEnded(m_offset))
            return false;
    }
    if (m_lexeme != Lexeme::none || m_expect != Expect::end)
        return fail(Fault::notJson);
    return true;
}

bool BundleOutline::step(unsigned char c)
{
    switch (m_lexeme) {
    case Lexeme::string:
        if (c == '\\') {
            m_lexeme = Lexeme::escape;
        } else if (c == '"') {
            m_lexeme = Lexeme::none;
            if (m_stringIsKey) {
                if (m_containers.size() == 1)
                    keyEnded();
                m_expect = Expect::colon;
                return true;
            }
            // The end is exclusive, so one is added to take in the closing quote.
            return valueEnded(m_offset + 1);
        }
        if (m_stringIsKey && m_containers.size() == 1 && !m_keyTooLong) {
            // The opening quote is already in the key and counts, so 63 plain bytes still fit.
            if (m_key.size() >= maxKeyBytes)
                m_keyTooLong = true;
            else
                m_key.append(char(c));
        }
        return true;
    case Lexeme::escape:
        m_lexeme = Lexeme::string;
        if (m_stringIsKey && m_containers.size() == 1 && !m_keyTooLong)
            m_key.append(char(c));
        return true;
    case Lexeme::scalar:
        if (isScalarByte(c))
            return true;
        // The byte that ends a scalar is not part of it, so the end is this offset without one
        // added, and the byte itself is handled below as punctuation or a blank.
        m_lexeme = Lexeme::none;
        if (!valueEnded(m_offset))
            return false;
        break;
    case Lexeme::none:
        break;
    }

    // The parser skips a byte order mark before the document.
    if (!m_started && m_bomBytes < 3 && m_offset == m_bomBytes && c == byteOrderMark[m_bomBytes]) {
        ++m_bomBytes;
        return true;
    }
    // Part of a byte order mark is no mark: the parser refuses the text.
    if (m_bomBytes > 0 && m_bomBytes < 3 && m_offset == m_bomBytes)
        return fail(Fault::notJson);
    if (isJsonBlank(c))
        return true;
    switch (m_expect) {
    case Expect::value:
    case Expect::valueOrClose:
        // A close is accepted here only straight after the opening bracket; after a comma the
        // state is plain value, so "[1,]" is refused.
        if (c == ']' && m_expect == Expect::valueOrClose) {
            m_containers.pop_back();
            return valueEnded(m_offset + 1);
        }
        if (m_containers.empty() && c != '{')
            return fail(c == '[' ? Fault::notAnObject : Fault::notJson);
        if (c == '"') {
            valueStarted(c);
            m_lexeme = Lexeme::string;
            m_stringIsKey = false;
            return true;
        }
        if (c == '{' || c == '[') {
            if (m_containers.size() >= maxDepth)
                return fail(Fault::notJson);
            // Called before the push, so that the depth it sees is that of the surrounding
            // container. Closing brackets pop before valueEnded for the same reason.
            valueStarted(c);
            m_containers.push_back(char(c));
            m_expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
            return true;
        }
        if (isScalarByte(c)) {
            valueStarted(c);
            m_lexeme = Lexeme::scalar;
            return true;
        }
        return fail(Fault::notJson);
    case Expect::keyOrClose:
    case Expect::key:
        if (c == '}' && m_expect == Expect::keyOrClose) {
            m_containers.pop_back();
            return valueEnded(m_offset + 1);
        }
        if (c != '"')
            return fail(Fault::notJson);
        m_lexeme = Lexeme::string;
        m_stringIsKey = true;
        if (m_containers.size() == 1) {
            m_key = QByteArray(1, '"');
            m_keyTooLong = false;
        }
        return true;
    case Expect::colon:
        if (c != ':')
            return fail(Fault::notJson);
        m_expect = Expect::value;
        return true;
    case Expect::commaOrClose:
        if (c == ',') {
            m_expect = m_containers.back() == '{' ? Expect::key : Expect::value;
            return true;
        }
        if ((c == '}' && m_containers.back() == '{') || (c == ']' && m_containers.back() == '[')) {
            m_containers.pop_back();
            return valueEnded(m_offset + 1);
        }
        return fail(Fault::notJson);
    case Expect::end:
        return fail(Fault::notJson);
    }
    return fail(Fault::notJson);
}

void BundleOutline::keyEnded()
{
    m_key.append('"');
    m_member = List::none;
    // The two list names fit the bound even when fully escaped: "folders" takes 7 times 6, or 42
    // bytes, so a longer key cannot be either.
    if (m_keyTooLong)
        return;
    QByteArray name = m_key;
    // An escaped key is the same key to the parser ("s\u0069tes" is "sites").
    if (name.contains('\\')) {
        // The brackets make the key a document that the parser accepts. A bad escape decodes to an
        // empty name, which matches neither list.
        const QJsonDocument decoded = QJsonDocument::fromJson('[' + name + ']');
        name = '"' + decoded.array().at(0).toString().toUtf8() + '"';
    }
    if (name == "\"sites\"")
        m_member = List::sites;
    else if (name == "\"folders\"")
        m_member = List::folders;
}

void BundleOutline::valueStarted(unsigned char first)
{
    m_started = true;
    const std::size_t depth = m_containers.size();
    if (depth == 1) {
        m_memberBegin = m_offset;
        // Records are counted only if the value opens as a list; for "sites": {} the member is
        // known but nothing is counted.
        m_counting = first == '[' ? m_member : List::none;
        m_count = 0;
        m_records.clear();
        return;
    }
    if (depth == 2 && m_counting != List::none)
        m_recordBegin = m_offset;
}

// Takes the depth after the value has closed. In {"sites":[{},{}]} each {} ends at depth 2 and
// counts as a record, with spans [10,12) and [13,15); the ] then ends at depth 1 and stores the
// count 2.
bool BundleOutline::valueEnded(qint64 end)
{
    const std::size_t depth = m_containers.size();
    if (depth == 0) {
        m_expect = Expect::end;
        return true;
    }
    m_expect = Expect::commaOrClose;
    if (depth == 2 && m_counting != List::none) {
        ++m_count;
        // A list of exactly the maximum passes; the fault comes as the first record beyond it
        // ends, without waiting for the list to close.
        if (m_counting == List::sites && m_count > m_maxSites)
            return fail(Fault::tooManySites);
        if (m_counting == List::folders && m_count > m_maxFolders)
            return fail(Fault::tooManyFolders);
        if (m_keepsSpans)
            m_records.append(Span{m_recordBegin, end});
        return true;
    }
    if (depth != 1)
        return true;
    // A top-level member is complete. Its value is a list of records when the list just closed
    // began as this member's value: the only container that closes back to this level.
    const bool isList = m_counting != List::none;
    // A count of 0 or more marks the name as seen. A value that is no list also stores 0, so a
    // repeat after it is noticed as well.
    if ((m_member == List::sites && m_siteCount >= 0) || (m_member == List::folders && m_folderCount >= 0))
        m_replacedAList = true;
    if (m_member == List::sites) {
        m_siteCount = isList ? m_count : 0;
        m_sitesAreList = isList;
        m_sites = std::exchange(m_records, {});
    } else if (m_member == List::folders) {
        m_folderCount = isList ? m_count : 0;
        m_foldersAreList = isList;
        m_folders = std::exchange(m_records, {});
    } else if (m_keepsSpans) {
        // Repeated keys are not merged here: each occurrence is appended in text order.
        m_members.append(Member{m_key, Span{m_memberBegin, end}});
    }
    m_counting = List::none;
    m_records.clear();
    return true;
}

} // namespace tavik
