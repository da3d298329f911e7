// The `ls -Al` listing a server prints, in both listing forms. A listed name becomes a path on
// both sides: one that is no safe path component is passed on only as untrusted, to be told and
// never acted on.
#include "FuzzTarget.h"
#include "Tavik/Transport/LSParser.h"

namespace tavik::fuzz {

void lsListing(Input input)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(input.data()), qsizetype(input.size()));
    for (const ListingForm form : {ListingForm::epoch, ListingForm::plain}) {
        for (const ListingNames names : {ListingNames::literal, ListingNames::escaped}) {
            for (const RemoteEntry& entry : LSParser::parse(text, form, names)) {
                require(!entry.name.isEmpty() && entry.name != u"." && entry.name != u"..",
                        "a listed name is neither empty nor a folder's own or parent entry");
                require(!entry.exactName || (!entry.name.contains(u'/') && !entry.name.contains(QChar(0))),
                        "a listed name with a slash or NUL is never trusted");
            }
        }
    }
}

} // namespace tavik::fuzz
