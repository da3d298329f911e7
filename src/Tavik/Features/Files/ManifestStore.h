#pragma once

#include "Tavik/Core/Json/JsonFile.h"
#include "Tavik/Features/Files/Manifest.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavik {

// Every manifest of every site, in memory and in "manifests.json" beside the catalogue file.
// Main thread only. A file that cannot be read leaves the list empty and is moved aside, not
// overwritten, at the first save.
class ManifestStore : public QObject {
    Q_OBJECT
public:
    // With no path: "manifests.json" in the folder of the catalogue file.
    explicit ManifestStore(std::optional<QString> filePath = std::nullopt);

    const QList<Manifest>& manifests() const { return m_manifests; }
    const QString& fileURL() const { return m_file.path(); }

    void add(const Manifest& manifest);
    void save();
    // That site's manifests by name (Unicode scalar order after composition); equal names keep
    // their stored order.
    QList<Manifest> manifests(const QUuid& siteID) const;

    // The file format: a JSON array of manifest objects, sorted keys, "\/" for every slash.
    static QByteArray encode(const QList<Manifest>& manifests);
    // Nothing when the text is not such an array in every detail.
    static std::optional<QList<Manifest>> decode(const QByteArray& data);

    static QString defaultFilePath();

signals:
    void manifestsChanged();

private:
    JsonFile m_file;
    QList<Manifest> m_manifests;
};

} // namespace tavik
