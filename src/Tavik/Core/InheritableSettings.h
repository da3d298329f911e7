#pragma once
#include "Tavik/Core/AuthMethod.h"
#include "Tavik/Core/Json/JsonWriter.h"
#include "Tavik/Core/RemoteTextEncoding.h"
#include "Tavik/Core/RiskLevel.h"
#include "Tavik/Core/Serial/SerialFlowControl.h"
#include "Tavik/Core/Serial/SerialParity.h"
#include "Tavik/Core/SiteColor.h"
#include "Tavik/Core/SiteIcon.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavik {

// One layer of overrides carried by a site or folder. Every field is optional: an absent value
// is inherited from the folder above.
struct InheritableSettings {
    std::optional<SiteColor> color{};
    std::optional<SiteIcon> icon{};
    std::optional<RiskLevel> risk{};
    std::optional<QString> username{};
    std::optional<qint64> port{};
    std::optional<AuthMethod> auth{};
    std::optional<QString> identityFile{};
    std::optional<bool> storesPassword{};
    std::optional<QString> jumpHost{};
    std::optional<QString> defaultRemotePath{};
    std::optional<QString> uploadHook{};
    std::optional<RemoteTextEncoding> encoding{};
    std::optional<bool> remoteTrash{};
    std::optional<bool> backupBeforeOverwrite{};
    std::optional<bool> skipsHostKeyCheck{};
    std::optional<QStringList> pins{};
    std::optional<QStringList> sudoPaths{};
    std::optional<qint64> baudRate{};
    std::optional<qint64> dataBits{};
    std::optional<qint64> stopBits{};
    std::optional<SerialParity> parity{};
    std::optional<SerialFlowControl> flowControl{};

    bool operator==(const InheritableSettings&) const = default;

    // The cleaned copy: blank texts and list items dropped, out-of-range numbers dropped (so the
    // value is inherited instead), a false storesPassword removed.
    InheritableSettings normalized() const;

    // This (nearer) layer laid over `farther`: single values from the nearest layer that sets
    // them, pins and sudo paths concatenated farther-first.
    InheritableSettings overlaid(const InheritableSettings& farther) const;

    QJsonObject toJson() const;
    // The same members as toJson(), streamed in sorted key order (for saving large catalogues).
    void writeJson(JsonWriter& out) const;

    // Throws JsonDecodeError on a value of the wrong type or an unknown enumeration text. Does
    // not normalise.
    static InheritableSettings fromJson(const QJsonValue& value);
    // From JsonFields or JsonTextFields.
    template <typename Fields> static InheritableSettings read(const Fields& fields);

    // Trims tabs and Unicode space separators (not line breaks) at both ends.
    static QString trimBlanks(const QString& text);
};

} // namespace tavik
