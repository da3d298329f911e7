#pragma once

#include "Tavik/Transport/Listing/CommandAnswer.h"
#include "Tavik/Transport/Listing/ListingReader.h"

#include <QByteArray>

namespace tavik {

// The answer of a listing command: its output read into entries as it arrives, the start of its
// error stream, and three bounds: on what the entries hold here, on what the window will hold for
// their rows (a folder of 200,000 entries with long names fits both well) and on all that arrives
// (a server that answers without end is cut off).
class ListingAnswer final : public CommandAnswer {
public:
    struct Limits {
        qsizetype held = qsizetype(96) << 20;
        qsizetype received = qsizetype(384) << 20;
        qsizetype errorKept = qsizetype(64) << 10;
        // Of ListingReader::windowCost(). With what a listing holds besides its rows (a line being
        // read, the start of the errors, the connection's buffers), no listing grows the window by
        // more than 256 MiB.
        qsizetype window = qsizetype(224) << 20;
    };

    ListingAnswer(QString path, ListingForm form, ListingNames names, RemoteTextCodec codec)
        : ListingAnswer(std::move(path), form, names, codec, Limits{})
    {}
    ListingAnswer(QString path, ListingForm form, ListingNames names, RemoteTextCodec codec, Limits limits);

    std::optional<QString> take(Stream stream, QByteArrayView bytes) override;

    // Hands the entries on in parts as they are read (ListingReader::handOnInParts), on the thread
    // that feeds the answer.
    void handOnInParts(std::function<void(QList<RemoteEntry>)> taker)
    {
        m_reader.handOnInParts(std::move(taker));
    }
    qsizetype handedOn() const { return m_reader.handedOn(); }
    // The entries not handed on, once the command has ended.
    QList<RemoteEntry> entries() { return m_reader.finish(); }
    bool sawListing() const { return m_reader.sawListing(); }
    const QString& lastLine() const { return m_reader.lastLine(); }
    // The start of the error stream, as the server sent it.
    const QByteArray& error() const { return m_error; }
    // How many lines of the error stream came after its kept start.
    qsizetype errorLinesLeftOut() const { return m_errorLinesLeftOut; }

    static QString tooManyEntries(const QString& path);

private:
    QString m_path;
    Limits m_limits;
    ListingReader m_reader;
    QByteArray m_error;
    qsizetype m_received = 0;
    qsizetype m_errorLinesLeftOut = 0;
    bool m_errorCut = false;
    bool m_keptEndsMidLine = false;
};

} // namespace tavik
