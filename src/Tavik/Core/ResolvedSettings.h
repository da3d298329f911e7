#pragma once
#include "Tavik/Core/InheritableSettings.h"

#include <QUuid>

namespace tavik {

// The effective settings of a site or folder: the layers of its chain combined, every gap filled
// with its default, and the production rules applied. Computed on demand, never stored.
struct ResolvedSettings {
    RiskLevel risk = RiskLevel::development;
    SiteColor color = SiteColor::gray;    // the colour to show: red in production
    SiteColor rawColor = SiteColor::gray; // the colour the layers chose, without that override
    SiteIcon icon = SiteIcon::monitor;
    std::optional<QString> username{};
    qint64 port = 22;
    AuthMethod auth = AuthMethod::automatic;
    std::optional<QString> identityFile{};
    std::optional<QUuid> passwordSourceID{}; // filled by the catalogue store
    std::optional<QString> jumpHost{};
    QString defaultRemotePath = QStringLiteral("~");
    std::optional<QString> uploadHook{};
    RemoteTextEncoding encoding = RemoteTextEncoding::utf8;
    bool remoteTrash = false;
    bool backupBeforeOverwrite = false;
    bool skipsHostKeyCheck = false;
    QStringList pins{};
    QStringList sudoPaths{};
    qint64 baudRate = 115200;
    qint64 dataBits = 8;
    qint64 stopBits = 1;
    SerialParity parity = SerialParity::none;
    SerialFlowControl flowControl = SerialFlowControl::none;

    // The resolution of the empty layer.
    ResolvedSettings() = default;
    // Resolves a combined layer; passwordSourceID stays absent.
    explicit ResolvedSettings(const InheritableSettings& combined);

    bool operator==(const ResolvedSettings&) const = default;
};

} // namespace tavik
