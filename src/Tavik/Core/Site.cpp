/*
 * Converts a site to and from JSON. Saving has two routes, a QJsonObject or a stream into a
 * JsonWriter, which must name the same members. Loading has two as well, from a parsed value or
 * straight from plain text, and both end in the same read() template. Settings and the serial
 * device convert themselves and are nested as objects.
 */
#include "Tavik/Core/Site.h"

#include "Tavik/Core/Json/JsonFields.h"
#include "Tavik/Core/Json/JsonTextFields.h"
#include "Tavik/Core/UuidText.h"

#include <QJsonArray>

namespace tavik {

QJsonObject Site::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("id"), UuidText::format(id));
    // An unset optional leaves its key out, here and below; a site at the top of the tree has no
    // parentID in the file.
    if (parentID)
        o.insert(QLatin1String("parentID"), UuidText::format(*parentID));
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("host"), host);
    o.insert(QLatin1String("tags"), QJsonArray::fromStringList(tags));
    o.insert(QLatin1String("settings"), settings.toJson());
    o.insert(QLatin1String("order"), order);
    o.insert(QLatin1String("expandedPaths"), QJsonArray::fromStringList(expandedPaths));
    if (lastPath)
        o.insert(QLatin1String("lastPath"), *lastPath);
    o.insert(QLatin1String("importedFromSSHConfig"), importedFromSSHConfig);
    if (sshConfigAlias)
        o.insert(QLatin1String("sshConfigAlias"), *sshConfigAlias);
    if (kind)
        o.insert(QLatin1String("kind"), storedText(*kind));
    if (serialDevice)
        o.insert(QLatin1String("serialDevice"), serialDevice->toJson());
    return o;
}

template <typename Fields> Site Site::read(const Fields& f)
{
    // Giving the identifier at construction keeps the member's default from creating a random one
    // that would be overwritten at once.
    Site s{.id = f.requiredUuid(QLatin1String("id"))};
    s.parentID = f.optionalUuid(QLatin1String("parentID"));
    s.name = f.requiredString(QLatin1String("name"));
    s.host = f.requiredString(QLatin1String("host"));
    s.tags = f.requiredStringList(QLatin1String("tags"));
    s.settings = InheritableSettings::read(f.requiredObject(QLatin1String("settings")));
    s.order = f.requiredInteger(QLatin1String("order"));
    s.expandedPaths = f.requiredStringList(QLatin1String("expandedPaths"));
    s.lastPath = f.optionalString(QLatin1String("lastPath"));
    s.importedFromSSHConfig = f.requiredBool(QLatin1String("importedFromSSHConfig"));
    s.sshConfigAlias = f.optionalString(QLatin1String("sshConfigAlias"));
    // An absent kind stays unset and is not turned into ssh, so saving the site again does not add
    // the key.
    s.kind = f.template optionalEnum<SiteKind>(QLatin1String("kind"));
    if (const auto device = f.optionalObject(QLatin1String("serialDevice")))
        s.serialDevice = SerialDeviceIdentity::read(*device);
    return s;
}

// The body of read() is visible only in this source, so both readers are instantiated here for
// callers elsewhere.
template Site Site::read(const JsonFields&);
template Site Site::read(const JsonTextFields&);

Site Site::fromJson(const QJsonValue& value)
{
    return read(JsonFields(value, "site"));
}

std::optional<Site> Site::fromPlainJson(QByteArrayView text)
{
    return JsonTextFields::read<Site>(text);
}

void Site::writeJson(JsonWriter& out) const
{
    // Keys go out in the order of the calls, which is alphabetical by hand: "serialDevice" comes
    // before "settings" because r sorts before t.
    out.beginObject();
    out.member("expandedPaths", expandedPaths);
    out.member("host", host);
    out.member("id", UuidText::format(id));
    out.member("importedFromSSHConfig", importedFromSSHConfig);
    if (kind)
        out.member("kind", storedText(*kind));
    out.optionalMember("lastPath", lastPath);
    out.member("name", name);
    out.member("order", order);
    if (parentID)
        out.member("parentID", UuidText::format(*parentID));
    if (serialDevice) {
        // A key must be followed at once by its value, which the nested object writes itself;
        // hence the test for a device before the key.
        out.key("serialDevice");
        serialDevice->writeJson(out);
    }
    out.key("settings");
    settings.writeJson(out);
    out.optionalMember("sshConfigAlias", sshConfigAlias);
    out.member("tags", tags);
    out.endObject();
}

} // namespace tavik
