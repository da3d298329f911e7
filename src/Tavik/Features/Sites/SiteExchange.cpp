#include "Tavik/Features/Sites/SiteExchange.h"

#include "Tavik/Core/JsonDecodeError.h"
#include "Tavik/Core/JsonFields.h"
#include "Tavik/Features/Sites/FileZillaParser.h"
#include "Tavik/Transport/RealHome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace tavik {

SiteExchange::Bundle SiteExchange::makeBundle(const QList<SiteFolder>& folders, const QList<Site>& sites,
                                              const QDateTime& now, const std::optional<MemoMap>& memos)
{
    Bundle bundle;
    bundle.exportedAt = now.toUTC().toString(Qt::ISODate);
    for (SiteFolder folder : folders) {
        folder.settings.identityFile.reset();
        folder.settings.storesPassword.reset();
        bundle.folders.append(std::move(folder));
    }
    for (Site site : sites) {
        site.settings.identityFile.reset();
        site.settings.storesPassword.reset();
        site.expandedPaths.clear();
        site.lastPath.reset();
        bundle.sites.append(std::move(site));
    }
    bundle.memos = memos;
    return bundle;
}

QByteArray SiteExchange::encode(const Bundle& bundle)
{
    QJsonArray folders;
    for (const SiteFolder& f : bundle.folders)
        folders.append(f.toJson());
    QJsonArray sites;
    for (const Site& s : bundle.sites)
        sites.append(s.toJson());
    QJsonObject root;
    root.insert(QLatin1String("formatVersion"), bundle.formatVersion);
    root.insert(QLatin1String("exportedAt"), bundle.exportedAt);
    root.insert(QLatin1String("folders"), folders);
    root.insert(QLatin1String("sites"), sites);
    if (bundle.memos) {
        const QJsonDocument memos = QJsonDocument::fromJson(MemoArray::encode(*bundle.memos));
        root.insert(QLatin1String("memos"), memos.array());
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

SiteExchange::Bundle SiteExchange::decode(const QByteArray& json, qsizetype roomForMoreSites)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodeError("bundle: not JSON");
    const JsonFields f(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(), "bundle");
    Bundle bundle;
    bundle.formatVersion = f.requiredInteger(QLatin1String("formatVersion"));
    bundle.exportedAt = f.requiredString(QLatin1String("exportedAt"));
    const QJsonValue folders = f.required(QLatin1String("folders"));
    const QJsonValue sites = f.required(QLatin1String("sites"));
    if (!folders.isArray() || !sites.isArray())
        throw JsonDecodeError("bundle: folders or sites not an array");
    // Sized by the elements already parsed into memory, so each large site record is built in place.
    const QJsonArray folderValues = folders.toArray();
    const QJsonArray siteValues = sites.toArray();
    if (siteValues.size() > maxSites || folderValues.size() > maxFolders)
        throw Refused(QCoreApplication::translate("Tavik",
                                                  "사이트 %1개, 폴더 %2개 — 한 번에 들여올 수 있는 것은 "
                                                  "사이트 %3개, 폴더 %4개까지다")
                          .arg(siteValues.size())
                          .arg(folderValues.size())
                          .arg(maxSites)
                          .arg(maxFolders));
    // A record that does not read is named with its field, so the user can find it in the file.
    const auto recordError = [](const char* kind, const QJsonValue& v, qsizetype index,
                                const JsonDecodeError& e) {
        const QString name = v.toObject().value(QLatin1String("name")).toString();
        const QString field = QString::fromStdString(e.what()).section(QStringLiteral(": "), 0, 0);
        return Refused(QCoreApplication::translate("Tavik", "%1 %2번째 (%3)의 %4 값이 잘못되었다")
                           .arg(QCoreApplication::translate("Tavik", kind))
                           .arg(index + 1)
                           .arg(name.simplified().left(80))
                           .arg(field));
    };
    bundle.folders.reserve(folderValues.size());
    for (qsizetype i = 0; i < folderValues.size(); ++i) {
        try {
            bundle.folders.append(SiteFolder::fromJson(folderValues[i]));
        } catch (const JsonDecodeError& e) {
            throw recordError("폴더", folderValues[i], i, e);
        }
    }
    bundle.sites.reserve(siteValues.size() + std::max<qsizetype>(roomForMoreSites, 0));
    for (qsizetype i = 0; i < siteValues.size(); ++i) {
        try {
            bundle.sites.append(Site::fromJson(siteValues[i]));
        } catch (const JsonDecodeError& e) {
            throw recordError("사이트", siteValues[i], i, e);
        }
    }
    if (const auto memos = f.optional(QLatin1String("memos"))) {
        bundle.memos = MemoArray::decode(*memos);
        if (!bundle.memos)
            throw JsonDecodeError("bundle: memos not a flat array of identifiers and texts");
        for (auto it = bundle.memos->cbegin(); it != bundle.memos->cend(); ++it)
            if (it.value().size() > maxMemoCharacters)
                throw Refused(QCoreApplication::translate("Tavik", "메모 하나가 %1자를 넘는다 (%2자)")
                                  .arg(maxMemoCharacters)
                                  .arg(it.value().size()));
    }
    return bundle;
}

QString SiteExchange::fileZillaSiteManagerPath()
{
    return fileZillaSiteManagerPath(RealHome::path());
}

QString SiteExchange::fileZillaSiteManagerPath(const QString& home)
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !configHome.startsWith(u'/')) // relative values are invalid by the XDG rules
        configHome = home + QStringLiteral("/.config");
    const QString current = configHome + QStringLiteral("/filezilla/sitemanager.xml");
    const QString legacy = home + QStringLiteral("/.filezilla/sitemanager.xml");
    return !QFileInfo::exists(current) && QFileInfo::exists(legacy) ? legacy : current;
}

SiteExchange::FileZillaReading SiteExchange::readFileZillaSites(const QString& path)
{
    FileZillaReading reading;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return reading;
    reading.found = true;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reading.error = file.errorString();
        return reading;
    }
    FileZillaParser parser;
    if (!parser.parse(bytes))
        reading.error = parser.error();
    reading.sites = parser.sites();
    return reading;
}

} // namespace tavik
