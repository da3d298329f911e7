/*
 * Keeps the manifests in memory and mirrors them to a JSON file. The constructor loads the list
 * once through decode; add changes the list, announces it and writes the whole list back through
 * encode. Decoding is all or nothing, and a file that fails it is marked on the JsonFile before
 * any save can happen.
 */
#include "Tavik/Features/Files/ManifestStore.h"

#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Json/JsonFields.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Core/SystemLog.h"
#include "Tavik/Core/UuidText.h"
#include "Tavik/Features/Files/CanonicalText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tavik {

namespace {

QJsonObject encodeEntry(const ManifestEntry& entry)
{
    // QJsonObject keeps its members ordered by key, so the order of these inserts does not affect
    // the file.
    QJsonObject object;
    object.insert(QLatin1String("id"), UuidText::format(entry.id));
    object.insert(QLatin1String("isEnabled"), entry.isEnabled);
    object.insert(QLatin1String("localPath"), entry.localPath);
    object.insert(QLatin1String("remotePath"), entry.remotePath);
    return object;
}

QJsonObject encodeManifest(const Manifest& manifest)
{
    QJsonObject object;
    // Without a command the key is left out altogether, while an empty command is still written.
    if (manifest.completionCommand)
        object.insert(QLatin1String("completionCommand"), *manifest.completionCommand);
    QJsonArray entries;
    for (const auto& entry : manifest.entries)
        entries.append(encodeEntry(entry));
    object.insert(QLatin1String("entries"), entries);
    object.insert(QLatin1String("id"), UuidText::format(manifest.id));
    object.insert(QLatin1String("name"), manifest.name);
    object.insert(QLatin1String("siteID"), UuidText::format(manifest.siteID));
    object.insert(QLatin1String("skipUnchanged"), manifest.skipUnchanged);
    return object;
}

ManifestEntry decodeEntry(const QJsonValue& value)
{
    const JsonFields fields(value, "manifest entry");
    ManifestEntry entry;
    // Replaces the id the default initialiser just made, so an entry keeps its identity from one
    // load to the next.
    entry.id = fields.requiredUuid(QLatin1String("id"));
    entry.isEnabled = fields.requiredBool(QLatin1String("isEnabled"));
    entry.localPath = fields.requiredString(QLatin1String("localPath"));
    entry.remotePath = fields.requiredString(QLatin1String("remotePath"));
    return entry;
}

Manifest decodeManifest(const QJsonValue& value)
{
    const JsonFields fields(value, "manifest");
    Manifest manifest;
    manifest.completionCommand = fields.optionalString(QLatin1String("completionCommand"));
    const QJsonValue entries = fields.required(QLatin1String("entries"));
    if (!entries.isArray())
        fields.fail(QLatin1String("entries"), "is not an array");
    manifest.entries.clear();
    for (const QJsonValue& entry : entries.toArray())
        manifest.entries.append(decodeEntry(entry));
    manifest.id = fields.requiredUuid(QLatin1String("id"));
    manifest.name = fields.requiredString(QLatin1String("name"));
    manifest.siteID = fields.requiredUuid(QLatin1String("siteID"));
    manifest.skipUnchanged = fields.requiredBool(QLatin1String("skipUnchanged"));
    return manifest;
}

} // namespace

ManifestStore::ManifestStore(std::optional<QString> filePath) : m_file(filePath.value_or(defaultFilePath()))
{
    const std::optional<QByteArray> data = m_file.read();
    // Having no data is not treated as a decoding failure: the list stays empty and the file is
    // not marked here.
    if (!data)
        return;
    if (auto decoded = decode(*data))
        m_manifests = std::move(*decoded);
    else
        m_file.markUnreadable();
}

QString ManifestStore::defaultFilePath()
{
    return QFileInfo(SiteStore::defaultFileURL()).absolutePath() + QStringLiteral("/manifests.json");
}

void ManifestStore::add(const Manifest& manifest)
{
    m_manifests.append(manifest);
    // Listeners run before the write, so they see the new list whether or not saving succeeds.
    emit manifestsChanged();
    save();
}

void ManifestStore::save()
{
    QString error;
    // A failed write is only logged; the list in memory keeps the change, and a later save writes
    // it again with the rest.
    if (!m_file.write(encode(m_manifests), &error))
        SystemLog::write(QStringLiteral("[Tavik] 적하목록 저장 실패: ") + error);
}

QList<Manifest> ManifestStore::manifests(const QUuid& siteID) const
{
    QList<Manifest> selected;
    for (const auto& manifest : m_manifests)
        if (manifest.siteID == siteID)
            selected.append(manifest);
    // QString compares UTF-16 units, which would put U+1F600 (stored as D83D DE00) before U+FF21.
    // Comparing UCS-4 values puts it after, as scalar order requires. Normalising first makes
    // composed and decomposed spellings of a name sort alike.
    std::stable_sort(selected.begin(), selected.end(), [](const Manifest& a, const Manifest& b) {
        return CanonicalText::nfc(a.name).toUcs4() < CanonicalText::nfc(b.name).toUcs4();
    });
    return selected;
}

QByteArray ManifestStore::encode(const QList<Manifest>& manifests)
{
    QJsonArray array;
    for (const auto& manifest : manifests)
        array.append(encodeManifest(manifest));
    // toJson leaves slashes unescaped, so the replacement below cannot escape one twice: a/b
    // becomes a\/b, which a JSON parser reads back as a/b.
    QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Indented);
    // A slash can only occur inside strings, where the file writes it escaped.
    json.replace('/', "\\/");
    return json;
}

std::optional<QList<Manifest>> ManifestStore::decode(const QByteArray& data)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Manifest> manifests;
    try {
        for (const QJsonValue& value : document.array())
            manifests.append(decodeManifest(value));
    } catch (const JsonDecodeError&) {
        // One bad manifest rejects the whole text. Returning those decoded so far would let the
        // next save write a shortened list as if it were complete.
        return std::nullopt;
    }
    return manifests;
}

} // namespace tavik
