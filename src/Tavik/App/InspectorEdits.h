#pragma once

#include "Tavik/App/SiteInspectorTarget.h"
#include "Tavik/Core/InheritableSettings.h"
#include "Tavik/Core/Serial/SerialDeviceIdentity.h"

#include <QString>

#include <optional>

namespace tavik {

// The inspector's unsaved edits, a typed password among them: its drafts while it shows, and
// what the app state keeps while another sheet (a host-key question, a login prompt) takes the
// inspector's place, so that it comes back as the user left it.
struct InspectorEdits {
    SiteInspectorTarget target;
    InheritableSettings draft;
    QString name;
    QString host;
    QString tagText;
    std::optional<SerialDeviceIdentity> serialDevice;
    bool serialAdvancedOpen = false;
    QString passwordDraft;
    bool passwordWarningAcknowledged = false;
    bool clearsPassword = false;

    // Overwrites the typed password before the edits are let go.
    void wipe();
};

} // namespace tavik
