#pragma once

#include "Tavik/Transport/Listing/ListingForm.h"
#include "Tavik/Transport/Listing/ListingNames.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <limits>

namespace tavik {

// Reads an `ls -Al` listing line by line as it arrives, so that only its entries are held, never
// its whole text beside them, at their size. Two sums bound it: what the window will hold for the
// rows (each row's texts and rowOverhead), and what the entries hold here; the listing ends where
// either passes its bound. The rules for each line are LSParser's.
class ListingReader {
public:
    // The longest line read; a longer one names no entry anyone made (a name is at most a few
    // hundred bytes, a link's target a few thousand), so it is passed over unread.
    static constexpr qsizetype longestLine = qsizetype(64) << 10;
    // What a listed row costs the window beyond its texts: its record here until the tree takes
    // the listing, then its node in the tree and its place in the tree's and the view's row lists.
    // A row of the shortest name still costs this, so the rows' number is bounded, not only
    // their texts.
    static constexpr qsizetype rowOverhead = 512;

    ListingReader(ListingForm form, ListingNames names, RemoteTextCodec codec,
                  qsizetype windowBound = std::numeric_limits<qsizetype>::max(),
                  qsizetype heldBound = std::numeric_limits<qsizetype>::max())
        : m_form(form), m_names(names), m_codec(codec), m_windowBound(windowBound), m_heldBound(heldBound)
    {}

    // Hands the entries on in parts of `partEntries` as they are read, instead of holding them all
    // until finish(), so that a taker who makes rows of them never has the whole listing beside
    // its rows. The last entry read stays until the next line, which may be the rest of its name.
    // What was handed on still counts against both bounds: it is held further on. Rows of one name
    // in different parts are not found here; the taker marks them. Rows ls could not look at (see
    // LSParser::unlooked) are not handed on but kept until finish(), after the others: the error
    // stream, read to its end, may say they are gone.
    void handOnInParts(std::function<void(QList<RemoteEntry>)> taker, qsizetype partEntries = 2048);
    // How many entries went to the taker.
    qsizetype handedOn() const { return m_handedOn; }

    // The server's next bytes, decoded line by line with the codec. False once the entries pass
    // either bound: nothing more is read then, and what was read is let go.
    bool feed(QByteArrayView bytes);
    // One decoded line without its line feed. False as for feed().
    bool feedLine(const QString& line);
    // The entries in line order, once the listing has ended (a last line without a line feed is
    // read first), but for those handed on in parts; two rows of one name among them are marked
    // inexact, as neither can be what it shows. The list is handed over, not shared.
    QList<RemoteEntry> finish();
    // Ends the reading and lets go of what was read: nothing more is taken.
    void letGo();

    // Whether the text was a listing at all: a block-count line or an entry line came.
    bool sawListing() const { return m_sawListing; }
    // The last line that was not blank, before any listing came: what a server said instead.
    const QString& lastLine() const { return m_lastLine; }
    // An estimate of the memory the entries read so far take here.
    qsizetype held() const;
    // An estimate of what the window will hold for the rows of the entries read so far.
    qsizetype windowCost() const { return m_windowCost; }

private:
    bool take(RemoteEntry entry);
    RemoteEntry& lastKept() { return m_lastUnlooked ? m_unlooked.last() : m_entries.last(); }
    void handOnPart();
    void passOver();
    // What the entry's texts take; a permission text already held is shared instead.
    qsizetype textsOf(RemoteEntry& entry);

    ListingForm m_form;
    ListingNames m_names;
    RemoteTextCodec m_codec;
    qsizetype m_windowBound;
    qsizetype m_heldBound;

    QList<RemoteEntry> m_entries;
    // Rows ls could not look at, kept back from the parts; the last row kept may be one of them.
    QList<RemoteEntry> m_unlooked;
    bool m_lastUnlooked = false;
    std::function<void(QList<RemoteEntry>)> m_taker;
    qsizetype m_partEntries = 0;
    qsizetype m_handedOn = 0;
    // The entries' texts, those handed on included; their lists' own arrays are counted by their
    // room, what was handed on by its size.
    qsizetype m_held = 0;
    qsizetype m_handedRoom = 0;
    qsizetype m_windowCost = 0;
    bool m_ended = false;
    // Bytes of a line whose line feed has not come yet; a line past longestLine is not kept.
    QByteArray m_partial;
    bool m_partialTooLong = false;
    // The last entry kept was on the line just read: a line that is no entry after it is the rest
    // of its name.
    bool m_afterKept = false;
    bool m_sawListing = false;
    QString m_lastLine;
    // Most entries of a folder share a few permission texts: each is held once.
    std::array<QString, 8> m_permissions;
    std::size_t m_nextPermission = 0;
};

} // namespace tavik
