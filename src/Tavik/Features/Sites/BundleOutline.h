#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>
#include <vector>

namespace tavik {

// The shape of an export bundle's text, found in one pass over its bytes without building any of it:
// how many records its "folders" and "sites" hold and, when asked to keep them, where each record
// and the value of every other top-level member lie. It checks the text's structure (brackets,
// strings, commas, colons, blanks) as the JSON parser does; what lies inside a value is the
// parser's to check when that value is read. Fed in chunks, so a file can be counted as it streams
// past; counting stops as soon as a list passes its bound.
class BundleOutline {
public:
    // Where a value lies in the text: [begin, end).
    struct Span {
        qint64 begin = 0;
        qint64 end = 0;
    };
    // A top-level member other than the two lists: its key as written (quotes included) and its
    // value.
    struct Member {
        QByteArray rawKey;
        Span value;
    };
    enum class Fault {
        none,
        notJson,      // the text breaks off or is not JSON
        notAnObject,  // the text is JSON, but not one object
        tooManySites, // a list passed its bound
        tooManyFolders,
    };

    BundleOutline(bool keepsSpans, qsizetype maxSites, qsizetype maxFolders);

    // The next bytes of the text. False once it cannot be a bundle (fault() says why); nothing
    // more is read then.
    bool feed(QByteArrayView bytes);
    // The end of the text. False when the document is not complete.
    bool finish();

    Fault fault() const { return m_fault; }
    // Of the last "folders" and "sites" members that are lists (a repeated key counts as its last
    // value, as the JSON parser takes it); -1 when there is none.
    qsizetype siteCount() const { return m_siteCount; }
    qsizetype folderCount() const { return m_folderCount; }
    // A "folders" or "sites" member came again: the earlier value is none of the bundle's, and what
    // lies inside it was never checked.
    bool replacedAList() const { return m_replacedAList; }
    // Whether the last "folders" or "sites" member is a list.
    bool hasSiteList() const { return m_siteCount >= 0 && m_sitesAreList; }
    bool hasFolderList() const { return m_folderCount >= 0 && m_foldersAreList; }
    // Kept only when asked to keep spans.
    const QList<Span>& sites() const { return m_sites; }
    const QList<Span>& folders() const { return m_folders; }
    const QList<Member>& members() const { return m_members; }

    // The longest key it remembers whole; longer keys are none of the bundle's.
    static constexpr qsizetype maxKeyBytes = 64;
    static constexpr std::size_t maxDepth = 1024;

private:
    enum class Expect : unsigned char { value, valueOrClose, keyOrClose, key, colon, commaOrClose, end };
    enum class Lexeme : unsigned char { none, string, escape, scalar };
    enum class List : unsigned char { none, sites, folders };

    bool step(unsigned char c);
    bool fail(Fault fault);
    void valueStarted(unsigned char first);
    bool valueEnded(qint64 end);
    void keyEnded();

    bool m_keepsSpans;
    qsizetype m_maxSites;
    qsizetype m_maxFolders;
    Fault m_fault = Fault::none;
    qint64 m_offset = 0;
    int m_bomBytes = 0;
    bool m_started = false;
    Expect m_expect = Expect::value;
    Lexeme m_lexeme = Lexeme::none;
    bool m_stringIsKey = false;
    std::vector<char> m_containers;

    // The top-level member being read.
    QByteArray m_key;
    bool m_keyTooLong = false;
    List m_member = List::none;
    bool m_replacedAList = false;
    qint64 m_memberBegin = 0;
    // The list whose records are being counted, and the record being read.
    List m_counting = List::none;
    qsizetype m_count = 0;
    qint64 m_recordBegin = 0;
    QList<Span> m_records;

    qsizetype m_siteCount = -1;
    qsizetype m_folderCount = -1;
    bool m_sitesAreList = false;
    bool m_foldersAreList = false;
    QList<Span> m_sites;
    QList<Span> m_folders;
    QList<Member> m_members;
};

} // namespace tavik
