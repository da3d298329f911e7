// The `ls -Al` listing a server prints, in both listing forms. A listed name becomes a path on
// both sides: one that is no safe path component is passed on only as untrusted, to be told and
// never acted on. The same bytes read as they arrive, in pieces of any size, give the same entries
// as their whole text.
#include "FuzzTarget.h"
#include "Tavik/Transport/Listing/LSParser.h"
#include "Tavik/Transport/Listing/ListingReader.h"

namespace tavik::fuzz {

void lsListing(Input input)
{
    const QByteArray bytes(reinterpret_cast<const char*>(input.data()), qsizetype(input.size()));
    // The first byte chooses the size of the pieces the reader is fed.
    const qsizetype piece = bytes.isEmpty() ? 1 : 1 + static_cast<unsigned char>(bytes.front()) % 64;
    for (const RemoteTextEncoding encoding : {RemoteTextEncoding::utf8, RemoteTextEncoding::cp949}) {
        const RemoteTextCodec codec(encoding);
        const QString text = codec.decode(bytes);
        for (const ListingForm form : {ListingForm::epoch, ListingForm::plain}) {
            for (const ListingNames names : {ListingNames::literal, ListingNames::escaped}) {
                const QList<RemoteEntry> entries = LSParser::parse(text, form, names, codec);
                for (const RemoteEntry& entry : entries) {
                    require(!entry.name.isEmpty() && entry.name != u"." && entry.name != u"..",
                            "a listed name is neither empty nor a folder's own or parent entry");
                    require(!entry.exactName ||
                                (!entry.name.contains(u'/') && !entry.name.contains(QChar(0))),
                            "a listed name with a slash or NUL is never trusted");
                }
                ListingReader reader(form, names, codec);
                for (qsizetype at = 0; at < bytes.size(); at += piece)
                    reader.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
                require(reader.finish() == entries,
                        "a listing read in pieces gives the entries of its whole text");
            }
        }
    }
}

} // namespace tavik::fuzz
