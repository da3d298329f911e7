#pragma once
// Strict reading of one JSON object: required members must be present with the right type,
// optional members may be missing or null, unknown members are ignored. Any violation throws
// JsonDecodeError, which fails the whole document.
#include "Tavik/Core/CatalogueEnum.h"
#include "Tavik/Core/Json/JsonDecodeError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace tavik {

class JsonFields {
public:
    // Throws unless the value is an object.
    JsonFields(const QJsonValue& value, const char* what);

    const QJsonObject& object() const { return object_; }

    QString requiredString(QLatin1String key) const;
    std::optional<QString> optionalString(QLatin1String key) const;
    qint64 requiredInteger(QLatin1String key) const;
    std::optional<qint64> optionalInteger(QLatin1String key) const;
    bool requiredBool(QLatin1String key) const;
    std::optional<bool> optionalBool(QLatin1String key) const;
    QUuid requiredUuid(QLatin1String key) const;
    std::optional<QUuid> optionalUuid(QLatin1String key) const;
    QStringList requiredStringList(QLatin1String key) const;
    std::optional<QStringList> optionalStringList(QLatin1String key) const;
    QJsonValue required(QLatin1String key) const;
    // Missing or null gives nullopt.
    std::optional<QJsonValue> optional(QLatin1String key) const;
    // A member that must be an object, read under its own key's name.
    JsonFields requiredObject(QLatin1String key) const;
    std::optional<JsonFields> optionalObject(QLatin1String key) const;

    template <typename E> std::optional<E> optionalEnum(QLatin1String key) const
    {
        const auto text = optionalString(key);
        if (!text)
            return std::nullopt;
        const auto value = fromStoredText<E>(*text);
        if (!value)
            fail(key, "names no case");
        return value;
    }

    [[noreturn]] void fail(QLatin1String key, const char* reason) const;

    // Value conversions shared with array readers.
    static qint64 toInteger(const QJsonValue& value, bool* ok);
    static QStringList toStringList(const QJsonValue& value, bool* ok);

private:
    QJsonObject object_;
    const char* what_;
};

} // namespace tavik
