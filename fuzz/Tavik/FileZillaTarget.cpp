// FileZilla's sitemanager.xml, as another program wrote it.
#include "FuzzTarget.h"
#include "Tavik/Features/Sites/FileZillaParser.h"

namespace tavik::fuzz {

// Parses the raw bytes and checks only the sites that result, so malformed XML passes as long as
// nothing is thrown and whatever was collected has hosts and named folders.
void fileZillaSites(Input input)
{
    const QByteArray xml(reinterpret_cast<const char*>(input.data()), static_cast<qsizetype>(input.size()));
    FileZillaParser parser;
    parser.parse(xml);
    for (const auto& site : parser.sites()) {
        require(!site.host.isEmpty(), "every imported server has a host");
        for (const QString& folder : site.folderPath)
            require(!folder.isEmpty(), "unnamed folders are left out of a server's folder path");
    }
}

} // namespace tavik::fuzz
