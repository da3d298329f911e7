#pragma once
#include "Tavik/Core/InheritableSettings.h"
#include "Tavik/Core/Json/JsonWriter.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QUuid>
#include <optional>

namespace tavik {

// A folder of the catalogue; its settings layer is inherited by everything below it.
struct SiteFolder {
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> parentID{};
    QString name{};
    InheritableSettings settings{};
    qint64 order = 0;
    bool isExpanded = true;

    bool operator==(const SiteFolder&) const = default;

    QJsonObject toJson() const;
    // The same members as toJson(), streamed in sorted key order (for saving large catalogues).
    void writeJson(JsonWriter& out) const;

    // Throws JsonDecodeError on any violation.
    static SiteFolder fromJson(const QJsonValue& value);
    // As Site::fromPlainJson.
    static std::optional<SiteFolder> fromPlainJson(QByteArrayView text);
    template <typename Fields> static SiteFolder read(const Fields& fields);
};

} // namespace tavik
