#pragma once

#include "Tavik/Features/Files/DiffStatus.h"
#include "Tavik/Features/Files/Manifest.h"

#include <QList>
#include <QString>

#include <functional>

namespace tavik::ManifestRunner {

// What a run of a manifest would do.
struct Plan {
    struct Skipped {
        ManifestEntry entry;
        QString reason;

        friend bool operator==(const Skipped&, const Skipped&) = default;
    };

    QList<ManifestEntry> toSend;
    QList<Skipped> skipped;
    QList<ManifestEntry> missing;

    friend bool operator==(const Plan&, const Plan&) = default;
};

// Enabled entries only: missing locally, skipped as unchanged (with skipUnchanged and a
// comparison that says same), or sent. Without a comparison nothing is skipped.
Plan plan(const Manifest& manifest, const std::function<bool(const QString& localPath)>& fileExists,
          const std::function<DiffStatus(const ManifestEntry&)>& compare = {});

// "보낼 것 N개", then the skipped and missing counts when there are any, joined by " · ".
QString summary(const Plan& plan);

} // namespace tavik::ManifestRunner
