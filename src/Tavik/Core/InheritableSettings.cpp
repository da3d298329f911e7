/*
 * Cleans, layers and serialises a set of optional settings. normalized() turns blank or
 * out-of-range values into unset fields, and overlaid() fills unset fields from a farther layer.
 * The order matters: overlaid() asks only whether a field is set, so a blank user name that was
 * not normalized first would hide the farther one. Neither overlaid() nor the JSON functions call
 * normalized() themselves. A new field needs its line in overlaid(), toJson(), read() and
 * writeJson(), or it is lost on that path.
 */
#include "Tavik/Core/InheritableSettings.h"

#include "Tavik/Core/Json/JsonFields.h"
#include "Tavik/Core/Json/JsonTextFields.h"

#include <QJsonArray>

#include <algorithm>

namespace tavik {

namespace {

// Tabs and Unicode space separators, such as the no-break and the ideographic space, count as
// blank; line breaks do not.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Trims the text and unsets the field if nothing remains: "  bob " becomes "bob", while "   "
// becomes unset.
void cleanText(std::optional<QString>& field)
{
    if (!field)
        return;
    QString trimmed = InheritableSettings::trimBlanks(*field);
    if (trimmed.isEmpty())
        field.reset();
    else
        field = std::move(trimmed);
}

// Trims each item and drops those left empty, keeping order and duplicates: {" /a ", " "} becomes
// {"/a"}. A list left without items becomes unset.
void cleanList(std::optional<QStringList>& field)
{
    if (!field)
        return;
    // A clean list stays the same list: every record of a large import goes through here.
    if (!field->isEmpty() && std::none_of(field->cbegin(), field->cend(), [](const QString& item) {
            // Trimming can only shorten a text, so an equal length means that the item is already
            // clean.
            return item.isEmpty() || InheritableSettings::trimBlanks(item).size() != item.size();
        }))
        return;
    QStringList kept;
    for (const QString& item : *field) {
        QString trimmed = InheritableSettings::trimBlanks(item);
        if (!trimmed.isEmpty())
            kept.append(std::move(trimmed));
    }
    if (kept.isEmpty())
        field.reset();
    else
        field = std::move(kept);
}

// Unsets a value outside the bounds instead of clamping it: port 65536 becomes unset, not 65535.
// Both bounds themselves are allowed.
void keepInRange(std::optional<qint64>& field, qint64 low, qint64 high)
{
    if (field && (*field < low || *field > high))
        field.reset();
}

// Being set is what counts, not the value: a nearer false or 0 still wins over the farther value.
template <typename T> std::optional<T> nearer(const std::optional<T>& near, const std::optional<T>& far)
{
    return near ? near : far;
}

// Farther items come first and duplicates stay: near {"/a"} with far {"/b"} gives {"/b", "/a"}.
// When only one side is set, the result is that side's list.
std::optional<QStringList> concatenated(const std::optional<QStringList>& near,
                                        const std::optional<QStringList>& far)
{
    if (!near)
        return far;
    QStringList out = far.value_or(QStringList());
    out.append(*near);
    return out;
}

QJsonArray toArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

QString InheritableSettings::trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    // Text with nothing to trim is returned as it is, sharing its data. In text made only of
    // blanks, begin reaches end and the result is empty.
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

InheritableSettings InheritableSettings::normalized() const
{
    InheritableSettings s = *this;
    cleanText(s.username);
    cleanText(s.identityFile);
    cleanText(s.jumpHost);
    cleanText(s.defaultRemotePath);
    cleanText(s.uploadHook);
    cleanList(s.pins);
    cleanList(s.sudoPaths);
    keepInRange(s.port, 1, 65535);
    // Only zero and negative rates are dropped; there is no real upper limit.
    keepInRange(s.baudRate, 1, std::numeric_limits<qint64>::max());
    keepInRange(s.dataBits, 5, 8);
    keepInRange(s.stopBits, 1, 2);
    // True only for a field explicitly set to false, since an unset optional never equals a value.
    // Once unset, the field lets a farther layer's true through in overlaid(); the other flags
    // keep their false.
    if (s.storesPassword == false)
        s.storesPassword.reset();
    return s;
}

// This object is the nearer layer and `far` the one it falls back to, decided field by field.
// Neither input is changed.
InheritableSettings InheritableSettings::overlaid(const InheritableSettings& far) const
{
    InheritableSettings s;
    s.color = nearer(color, far.color);
    s.icon = nearer(icon, far.icon);
    s.risk = nearer(risk, far.risk);
    s.username = nearer(username, far.username);
    s.port = nearer(port, far.port);
    s.auth = nearer(auth, far.auth);
    s.identityFile = nearer(identityFile, far.identityFile);
    s.storesPassword = nearer(storesPassword, far.storesPassword);
    s.jumpHost = nearer(jumpHost, far.jumpHost);
    s.defaultRemotePath = nearer(defaultRemotePath, far.defaultRemotePath);
    s.uploadHook = nearer(uploadHook, far.uploadHook);
    s.encoding = nearer(encoding, far.encoding);
    s.remoteTrash = nearer(remoteTrash, far.remoteTrash);
    s.backupBeforeOverwrite = nearer(backupBeforeOverwrite, far.backupBeforeOverwrite);
    s.skipsHostKeyCheck = nearer(skipsHostKeyCheck, far.skipsHostKeyCheck);
    // Unlike the other fields, the lists add up: a nearer layer can extend the farther pins and
    // paths but not remove any.
    s.pins = concatenated(pins, far.pins);
    s.sudoPaths = concatenated(sudoPaths, far.sudoPaths);
    s.baudRate = nearer(baudRate, far.baudRate);
    s.dataBits = nearer(dataBits, far.dataBits);
    s.stopBits = nearer(stopBits, far.stopBits);
    s.parity = nearer(parity, far.parity);
    s.flowControl = nearer(flowControl, far.flowControl);
    return s;
}

// Unset fields get no key at all. A list that is set but empty is still written, as an empty
// array.
QJsonObject InheritableSettings::toJson() const
{
    QJsonObject o;
    const auto put = [&o](const char* key, const auto& field) {
        if (field)
            o.insert(QLatin1String(key), *field);
    };
    // Enumerations are written as the stored text of their case, so reordering the cases does not
    // change the data.
    const auto putEnum = [&o](const char* key, const auto& field) {
        if (field)
            o.insert(QLatin1String(key), storedText(*field));
    };
    const auto putList = [&o](const char* key, const std::optional<QStringList>& field) {
        if (field)
            o.insert(QLatin1String(key), toArray(*field));
    };
    putEnum("color", color);
    putEnum("icon", icon);
    putEnum("risk", risk);
    put("username", username);
    put("port", port);
    putEnum("auth", auth);
    put("identityFile", identityFile);
    put("storesPassword", storesPassword);
    put("jumpHost", jumpHost);
    put("defaultRemotePath", defaultRemotePath);
    put("uploadHook", uploadHook);
    putEnum("encoding", encoding);
    put("remoteTrash", remoteTrash);
    put("backupBeforeOverwrite", backupBeforeOverwrite);
    put("skipsHostKeyCheck", skipsHostKeyCheck);
    putList("pins", pins);
    putList("sudoPaths", sudoPaths);
    put("baudRate", baudRate);
    put("dataBits", dataBits);
    put("stopBits", stopBits);
    putEnum("parity", parity);
    putEnum("flowControl", flowControl);
    return o;
}

InheritableSettings InheritableSettings::fromJson(const QJsonValue& value)
{
    return read(JsonFields(value, "settings"));
}

// One list of fields serves both reader types, and its keys must match those in toJson() and
// writeJson(). `f.template` is required because the type of f depends on the template parameter.
template <typename Fields> InheritableSettings InheritableSettings::read(const Fields& f)
{
    InheritableSettings s;
    s.color = f.template optionalEnum<SiteColor>(QLatin1String("color"));
    s.icon = f.template optionalEnum<SiteIcon>(QLatin1String("icon"));
    s.risk = f.template optionalEnum<RiskLevel>(QLatin1String("risk"));
    s.username = f.optionalString(QLatin1String("username"));
    s.port = f.optionalInteger(QLatin1String("port"));
    s.auth = f.template optionalEnum<AuthMethod>(QLatin1String("auth"));
    s.identityFile = f.optionalString(QLatin1String("identityFile"));
    s.storesPassword = f.optionalBool(QLatin1String("storesPassword"));
    s.jumpHost = f.optionalString(QLatin1String("jumpHost"));
    s.defaultRemotePath = f.optionalString(QLatin1String("defaultRemotePath"));
    s.uploadHook = f.optionalString(QLatin1String("uploadHook"));
    s.encoding = f.template optionalEnum<RemoteTextEncoding>(QLatin1String("encoding"));
    s.remoteTrash = f.optionalBool(QLatin1String("remoteTrash"));
    s.backupBeforeOverwrite = f.optionalBool(QLatin1String("backupBeforeOverwrite"));
    s.skipsHostKeyCheck = f.optionalBool(QLatin1String("skipsHostKeyCheck"));
    s.pins = f.optionalStringList(QLatin1String("pins"));
    s.sudoPaths = f.optionalStringList(QLatin1String("sudoPaths"));
    s.baudRate = f.optionalInteger(QLatin1String("baudRate"));
    s.dataBits = f.optionalInteger(QLatin1String("dataBits"));
    s.stopBits = f.optionalInteger(QLatin1String("stopBits"));
    s.parity = f.template optionalEnum<SerialParity>(QLatin1String("parity"));
    s.flowControl = f.template optionalEnum<SerialFlowControl>(QLatin1String("flowControl"));
    return s;
}

// The body of read() is defined only in this source file, so each reader type used from another
// one must be instantiated here, or the program does not link.
template InheritableSettings InheritableSettings::read(const JsonFields&);
template InheritableSettings InheritableSettings::read(const JsonTextFields&);

// Writes the same member names as toJson() without building a QJsonObject. They go out in
// alphabetical order, the order in which a QJsonObject keeps its keys, so a new field belongs at
// its sorted place.
void InheritableSettings::writeJson(JsonWriter& out) const
{
    const auto putEnum = [&out](const char* key, const auto& field) {
        if (field)
            out.member(key, storedText(*field));
    };
    out.beginObject();
    putEnum("auth", auth);
    out.optionalMember("backupBeforeOverwrite", backupBeforeOverwrite);
    out.optionalMember("baudRate", baudRate);
    putEnum("color", color);
    out.optionalMember("dataBits", dataBits);
    out.optionalMember("defaultRemotePath", defaultRemotePath);
    putEnum("encoding", encoding);
    putEnum("flowControl", flowControl);
    putEnum("icon", icon);
    out.optionalMember("identityFile", identityFile);
    out.optionalMember("jumpHost", jumpHost);
    putEnum("parity", parity);
    out.optionalMember("pins", pins);
    out.optionalMember("port", port);
    out.optionalMember("remoteTrash", remoteTrash);
    putEnum("risk", risk);
    out.optionalMember("skipsHostKeyCheck", skipsHostKeyCheck);
    out.optionalMember("stopBits", stopBits);
    out.optionalMember("storesPassword", storesPassword);
    out.optionalMember("sudoPaths", sudoPaths);
    out.optionalMember("uploadHook", uploadHook);
    out.optionalMember("username", username);
    out.endObject();
}

} // namespace tavik
