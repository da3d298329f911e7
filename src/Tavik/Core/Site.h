#pragma once
#include "Tavik/Core/InheritableSettings.h"
#include "Tavik/Core/Json/JsonWriter.h"
#include "Tavik/Core/Serial/SerialDeviceIdentity.h"
#include "Tavik/Core/SiteKind.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace tavik {

// One server or serial console of the catalogue. The tree exists only through parentID.
struct Site {
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> parentID{};
    QString name{};
    QString host{};
    QStringList tags{};
    InheritableSettings settings{};
    qint64 order = 0;
    QStringList expandedPaths{};
    std::optional<QString> lastPath{};
    bool importedFromSSHConfig = false;
    std::optional<QString> sshConfigAlias{};
    std::optional<SiteKind> kind{}; // absent means ssh
    std::optional<SerialDeviceIdentity> serialDevice{};

    bool operator==(const Site&) const = default;

    bool isSerial() const { return kind == SiteKind::serial; }

    QJsonObject toJson() const;
    // The same members as toJson(), streamed in sorted key order (for saving large catalogues).
    void writeJson(JsonWriter& out) const;

    // Throws JsonDecodeError on any violation; the caller fails the whole document.
    static Site fromJson(const QJsonValue& value);
    // The record straight from its text when it is written plainly (see JsonTextFields), as fromJson
    // would read it; nullopt for any other text, which fromJson then reads.
    static std::optional<Site> fromPlainJson(QByteArrayView text);
    // From JsonFields or JsonTextFields.
    template <typename Fields> static Site read(const Fields& fields);
};

} // namespace tavik
