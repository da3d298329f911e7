/*
 * Reads typed members out of one JSON object and turns a violation into a JsonDecodeError naming
 * the object and the key. Lookups start in required() or optional(), which treat null like a
 * missing member; the typed readers then test the type and convert. An optional member present
 * with the wrong type still throws, so bad data is not mistaken for an absent value. Integer and
 * list conversions report through an ok flag, and the caller adds the key to the error.
 */
#include "Tavik/Core/Json/JsonFields.h"

#include "Tavik/Core/UuidText.h"

#include <QVariant>
#include <cmath>

namespace tavik {

// The name is kept as a bare pointer for later messages, so it must end in NUL and outlive this
// object, as a string literal does.
JsonFields::JsonFields(const QJsonValue& value, const char* what) : what_(what)
{
    if (!value.isObject())
        throw JsonDecodeError(std::string(what) + ": not an object");
    object_ = value.toObject();
}

void JsonFields::fail(QLatin1String key, const char* reason) const
{
    throw JsonDecodeError(std::string(what_) + "." + std::string(key.data(), key.size()) + ": " + reason);
}

QJsonValue JsonFields::required(QLatin1String key) const
{
    const auto it = object_.constFind(key);
    if (it == object_.constEnd() || it->isNull() || it->isUndefined())
        fail(key, "missing");
    return *it;
}

std::optional<QJsonValue> JsonFields::optional(QLatin1String key) const
{
    const auto it = object_.constFind(key);
    if (it == object_.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}

// The key's own characters become the nested object's name, so they must end in NUL and outlive
// the result. Errors show the nearest name alone: "b" missing from the object under "a" reads
// "a.b: missing".
JsonFields JsonFields::requiredObject(QLatin1String key) const
{
    return JsonFields(required(key), key.data());
}

std::optional<JsonFields> JsonFields::optionalObject(QLatin1String key) const
{
    if (const auto value = optional(key))
        return JsonFields(*value, key.data());
    return std::nullopt;
}

qint64 JsonFields::toInteger(const QJsonValue& value, bool* ok)
{
    *ok = false;
    if (!value.isDouble())
        return 0;
    // Integers that fit are kept exactly by the parser; anything else arrives as a double and
    // counts only when it is whole and in range.
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong) {
        *ok = true;
        return v.toLongLong();
    }
    const double d = value.toDouble();
    // 1e3 passes and 5.5 fails the floor test. The upper bound is exclusive because the largest
    // qint64 has no exact double and rounds up to 2^63, which the cast could not represent.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        *ok = true;
        return static_cast<qint64>(d);
    }
    return 0;
}

QStringList JsonFields::toStringList(const QJsonValue& value, bool* ok)
{
    *ok = false;
    if (!value.isArray())
        return {};
    QStringList out;
    for (const QJsonValue& element : value.toArray()) {
        // One element of another type rejects the whole list. An empty array also gives an empty
        // list, but with ok true, so callers must look at ok and not at the size.
        if (!element.isString())
            return {};
        out.append(element.toString());
    }
    *ok = true;
    return out;
}

QString JsonFields::requiredString(QLatin1String key) const
{
    const QJsonValue v = required(key);
    if (!v.isString())
        fail(key, "not a string");
    return v.toString();
}

std::optional<QString> JsonFields::optionalString(QLatin1String key) const
{
    const auto v = optional(key);
    if (!v)
        return std::nullopt;
    if (!v->isString())
        fail(key, "not a string");
    return v->toString();
}

qint64 JsonFields::requiredInteger(QLatin1String key) const
{
    bool ok = false;
    const qint64 n = toInteger(required(key), &ok);
    if (!ok)
        fail(key, "not an integer");
    return n;
}

std::optional<qint64> JsonFields::optionalInteger(QLatin1String key) const
{
    const auto v = optional(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const qint64 n = toInteger(*v, &ok);
    if (!ok)
        fail(key, "not an integer");
    return n;
}

bool JsonFields::requiredBool(QLatin1String key) const
{
    const QJsonValue v = required(key);
    // toBool() would answer false for another type, so the type is tested first.
    if (!v.isBool())
        fail(key, "not a Boolean");
    return v.toBool();
}

std::optional<bool> JsonFields::optionalBool(QLatin1String key) const
{
    const auto v = optional(key);
    if (!v)
        return std::nullopt;
    if (!v->isBool())
        fail(key, "not a Boolean");
    return v->toBool();
}

QUuid JsonFields::requiredUuid(QLatin1String key) const
{
    const auto id = UuidText::parse(requiredString(key));
    if (!id)
        fail(key, "not a UUID");
    return *id;
}

std::optional<QUuid> JsonFields::optionalUuid(QLatin1String key) const
{
    const auto text = optionalString(key);
    if (!text)
        return std::nullopt;
    const auto id = UuidText::parse(*text);
    if (!id)
        fail(key, "not a UUID");
    return id;
}

QStringList JsonFields::requiredStringList(QLatin1String key) const
{
    bool ok = false;
    QStringList list = toStringList(required(key), &ok);
    if (!ok)
        fail(key, "not an array of strings");
    return list;
}

std::optional<QStringList> JsonFields::optionalStringList(QLatin1String key) const
{
    const auto v = optional(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    QStringList list = toStringList(*v, &ok);
    if (!ok)
        fail(key, "not an array of strings");
    return list;
}

} // namespace tavik
