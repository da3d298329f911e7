/*
 * Turns a stream of XML events into site records. Text gathers in one buffer that every start and
 * end tag empties, so an end tag sees only the text since the tag before it. The fields of the
 * current server and a stack of folder names persist between events, and the end of a Server
 * combines them into a record.
 */
#include "Tavik/Features/Sites/FileZillaParser.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace tavik {

bool FileZillaParser::parse(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            startElement(reader.name().toString());
            break;
        case QXmlStreamReader::Characters:
            if (!reader.isCDATA())
                characters(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.name().toString());
            break;
        default:
            break;
        }
    }
    // The loop also ends on an error, so records gathered before it are dropped here.
    if (reader.hasError()) {
        sites_.clear();
        error_ = QCoreApplication::translate("Tavik", "%1번째 줄: %2")
                     .arg(reader.lineNumber())
                     .arg(reader.errorString());
        return false;
    }
    return true;
}

// A folder's name is bare text inside it, as in <Folder>Work<Server>, so it is complete only when
// the next tag comes. Only an empty name is filled; later text in the folder does not replace it.
void FileZillaParser::settlePendingFolderName()
{
    const QString name = text_.trimmed();
    if (!folderStack_.isEmpty() && folderStack_.last().isEmpty() && !name.isEmpty())
        folderStack_.last() = name;
}

void FileZillaParser::startElement(const QString& name)
{
    settlePendingFolderName();
    currentElement_ = name;
    if (name == u"Server") {
        inServer_ = true;
        name_.clear();
        host_.clear();
        port_.reset();
        user_.reset();
    } else if (name == u"Folder") {
        folderStack_.append(QString());
    }
    text_.clear();
}

void FileZillaParser::characters(QStringView text)
{
    text_.append(text);
}

void FileZillaParser::endElement(const QString& name)
{
    const QString value = text_.trimmed();
    if (name == u"Host" && inServer_) {
        host_ = value;
    } else if (name == u"Port" && inServer_) {
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        const qint64 port = value.toLongLong(&ok, 10);
        // The pattern checks the form and ok the 64-bit range: "+22" gives 22, while "22a" or a
        // number too large gives no port.
        port_ = decimal.match(value).hasMatch() && ok ? std::optional<qint64>(port) : std::nullopt;
    } else if (name == u"User" && inServer_) {
        user_ = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    } else if (name == u"Name" && inServer_) {
        name_ = value;
    } else if (name == u"Server") {
        if (!host_.isEmpty()) {
            QStringList path;
            for (const QString& folder : folderStack_) {
                if (!folder.isEmpty())
                    path.append(folder);
            }
            sites_.append({name_.isEmpty() ? host_ : name_, host_, port_, user_, path});
        }
        inServer_ = false;
    } else if (name == u"Folder") {
        settlePendingFolderName();
        // The check matters when another event source sends an end without its start.
        if (!folderStack_.isEmpty())
            folderStack_.removeLast();
    }
    text_.clear();
}

} // namespace tavik
