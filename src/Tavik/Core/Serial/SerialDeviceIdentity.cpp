/*
 * Turns the remembered adapter into JSON and back, and hashes it for use as a key. Writing goes
 * either through a QJsonObject or straight to a JsonWriter, and both leave out an unset optional
 * instead of writing null. Reading is one template for both kinds of field reader, so the two
 * cannot drift apart.
 */
#include "Tavik/Core/Serial/SerialDeviceIdentity.h"

#include "Tavik/Core/Json/JsonFields.h"
#include "Tavik/Core/Json/JsonTextFields.h"

#include <QHashFunctions>

namespace tavik {

QJsonObject SerialDeviceIdentity::toJson() const
{
    QJsonObject o;
    if (vendorID)
        o.insert(QLatin1String("vendorID"), *vendorID);
    if (productID)
        o.insert(QLatin1String("productID"), *productID);
    if (serialNumber)
        o.insert(QLatin1String("serialNumber"), *serialNumber);
    o.insert(QLatin1String("lastPath"), lastPath);
    if (name)
        o.insert(QLatin1String("name"), *name);
    if (interfaceNumber)
        o.insert(QLatin1String("interfaceNumber"), *interfaceNumber);
    return o;
}

SerialDeviceIdentity SerialDeviceIdentity::fromJson(const QJsonValue& value)
{
    return read(JsonFields(value, "serialDevice"));
}

// A new member has to be added here, in toJson(), in writeJson() and in the hash; only the
// comparison picks it up by itself.
template <typename Fields> SerialDeviceIdentity SerialDeviceIdentity::read(const Fields& f)
{
    SerialDeviceIdentity d;
    d.vendorID = f.optionalInteger(QLatin1String("vendorID"));
    d.productID = f.optionalInteger(QLatin1String("productID"));
    d.serialNumber = f.optionalString(QLatin1String("serialNumber"));
    d.lastPath = f.requiredString(QLatin1String("lastPath"));
    d.name = f.optionalString(QLatin1String("name"));
    d.interfaceNumber = f.optionalInteger(QLatin1String("interfaceNumber"));
    return d;
}

// The template's body is visible in this source alone, so each reader other sources use must be
// instantiated here, or linking fails.
template SerialDeviceIdentity SerialDeviceIdentity::read(const JsonFields&);
template SerialDeviceIdentity SerialDeviceIdentity::read(const JsonTextFields&);

// Whether an optional is set is hashed apart from its value: a vendorID of 0 and an unset one both
// give 0 through value_or, yet compare as different. Equal identities hash alike because only
// compared members go in.
size_t qHash(const SerialDeviceIdentity& d, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, d.vendorID.has_value());
    seed = combine(seed, d.vendorID.value_or(0));
    seed = combine(seed, d.productID.has_value());
    seed = combine(seed, d.productID.value_or(0));
    seed = combine(seed, d.serialNumber.has_value());
    seed = combine(seed, d.serialNumber.value_or(QString()));
    seed = combine(seed, d.lastPath);
    seed = combine(seed, d.name.has_value());
    seed = combine(seed, d.name.value_or(QString()));
    seed = combine(seed, d.interfaceNumber.has_value());
    seed = combine(seed, d.interfaceNumber.value_or(0));
    return seed;
}

void SerialDeviceIdentity::writeJson(JsonWriter& out) const
{
    // The writer gets the keys in the order of the calls, so a new member goes in at its
    // alphabetical place.
    out.beginObject();
    out.optionalMember("interfaceNumber", interfaceNumber);
    out.member("lastPath", lastPath);
    out.optionalMember("name", name);
    out.optionalMember("productID", productID);
    out.optionalMember("serialNumber", serialNumber);
    out.optionalMember("vendorID", vendorID);
    out.endObject();
}

} // namespace tavik
