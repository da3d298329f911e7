#pragma once

#include "Tavik/Features/Files/Manifest.h"
#include "Tavik/Features/Files/ManifestRunner.h"

#include <QUuid>

#include <memory>

namespace tavik {

class Session;

// A planned manifest run waiting for confirmation.
struct PendingManifest {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<Session> session;
    Manifest manifest;
    ManifestRunner::Plan plan;
};

} // namespace tavik
