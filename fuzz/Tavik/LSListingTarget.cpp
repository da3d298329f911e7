// The `ls -Al` listing a server prints, in both listing forms. A listed name becomes a path on
// both sides, so it must be one safe path component.
#include "FuzzTarget.h"
#include "Tavik/Transport/LSParser.h"

namespace tavik::fuzz {

void lsListing(Input input)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(input.data()), qsizetype(input.size()));
    for (const ListingForm form : {ListingForm::epoch, ListingForm::plain}) {
        for (const RemoteEntry& entry : LSParser::parse(text, form)) {
            require(!entry.name.isEmpty() && entry.name != u"." && entry.name != u"..",
                    "a listed name is neither empty nor a folder's own or parent entry");
            require(!entry.name.contains(u'/') && !entry.name.contains(QChar(0)),
                    "a listed name holds no slash and no NUL");
        }
    }
}

} // namespace tavik::fuzz
