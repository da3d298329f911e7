#pragma once
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QStringList>

namespace tavik {

// Reads FileZilla's sitemanager.xml event by event: each Server with a Host becomes a record with
// the names of its enclosing Folders. Only Host, Port, User and Name are read; passwords in the
// file, plain or encoded, are never looked at. A file that does not read to its end (a broken tag,
// a cut, an entity that expands without bound) yields no record at all: a part of it would be told
// as the whole.
class FileZillaParser {
public:
    // False, with error() saying where and why, when the file does not read to its end.
    bool parse(const QByteArray& xml);
    const QString& error() const { return error_; }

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
    QString error_;
};

} // namespace tavik
