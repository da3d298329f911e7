/*
 * Converts a folder to and from JSON along the same routes as a site: out through a QJsonObject or
 * a JsonWriter, in through one read() template fed by a parsed value or by plain text. The
 * settings convert themselves.
 */
#include "Tavik/Core/SiteFolder.h"

#include "Tavik/Core/Json/JsonFields.h"
#include "Tavik/Core/Json/JsonTextFields.h"
#include "Tavik/Core/UuidText.h"

namespace tavik {

QJsonObject SiteFolder::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("id"), UuidText::format(id));
    if (parentID)
        o.insert(QLatin1String("parentID"), UuidText::format(*parentID));
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("settings"), settings.toJson());
    o.insert(QLatin1String("order"), order);
    o.insert(QLatin1String("isExpanded"), isExpanded);
    return o;
}

template <typename Fields> SiteFolder SiteFolder::read(const Fields& f)
{
    // Set at construction, so that no random identifier is created only to be replaced.
    SiteFolder s{.id = f.requiredUuid(QLatin1String("id"))};
    s.parentID = f.optionalUuid(QLatin1String("parentID"));
    s.name = f.requiredString(QLatin1String("name"));
    s.settings = InheritableSettings::read(f.requiredObject(QLatin1String("settings")));
    s.order = f.requiredInteger(QLatin1String("order"));
    s.isExpanded = f.requiredBool(QLatin1String("isExpanded"));
    return s;
}

// Callers in other sources link against these two instantiations, since the body of read() is not
// in the header.
template SiteFolder SiteFolder::read(const JsonFields&);
template SiteFolder SiteFolder::read(const JsonTextFields&);

SiteFolder SiteFolder::fromJson(const QJsonValue& value)
{
    return read(JsonFields(value, "folder"));
}

std::optional<SiteFolder> SiteFolder::fromPlainJson(QByteArrayView text)
{
    return JsonTextFields::read<SiteFolder>(text);
}

void SiteFolder::writeJson(JsonWriter& out) const
{
    // The order of the calls is the order of the keys in the file, so a new member goes in at its
    // alphabetical place.
    out.beginObject();
    out.member("id", UuidText::format(id));
    out.member("isExpanded", isExpanded);
    out.member("name", name);
    out.member("order", order);
    if (parentID)
        out.member("parentID", UuidText::format(*parentID));
    out.key("settings");
    settings.writeJson(out);
    out.endObject();
}

} // namespace tavik
