#pragma once
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QStringList>

namespace tavik {

// Reads FileZilla's sitemanager.xml event by event: each Server with a Host becomes a record with
// the names of its enclosing Folders. Only Host, Port, User and Name are read; passwords in the
// file, plain or encoded, are never looked at. Parsing stops at the first malformed construct and
// keeps the servers completed before it.
class FileZillaParser {
public:
    void parse(const QByteArray& xml);

    // The event callbacks, public so that any event source can drive the parser.
    void startElement(const QString& name);
    void characters(QStringView text);
    void endElement(const QString& name);

    const QList<SiteExchange::ImportedSite>& sites() const { return sites_; }

private:
    void settlePendingFolderName();

    QList<SiteExchange::ImportedSite> sites_;
    QStringList folderStack_;
    QString currentElement_;
    QString text_;
    QString name_;
    QString host_;
    std::optional<qint64> port_;
    std::optional<QString> user_;
    bool inServer_ = false;
};

} // namespace tavik
