/*
 * Sorts a manifest's enabled entries into those to send, those skipped and those missing, without
 * sending anything, and renders the counts as one line. The caller supplies the file check and the
 * comparison.
 */
#include "Tavik/Features/Files/ManifestRunner.h"

#include <QCoreApplication>

namespace tavik::ManifestRunner {

namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("ManifestRunner", text);
}

} // namespace

Plan plan(const Manifest& manifest, const std::function<bool(const QString&)>& fileExists,
          const std::function<DiffStatus(const ManifestEntry&)>& compare)
{
    Plan result;
    for (const auto& entry : manifest.enabledEntries()) {
        if (!fileExists(entry.localPath))
            result.missing.append(entry);
        else if (manifest.skipUnchanged && compare && compare(entry) == DiffStatus::same)
            result.skipped.append({entry, localized("바뀌지 않았다")});
        else
            result.toSend.append(entry);
    }
    return result;
}

QString summary(const Plan& plan)
{
    QStringList pieces{localized("보낼 것 %1개").arg(plan.toSend.size())};
    if (!plan.skipped.isEmpty())
        pieces.append(localized("안 바뀜 %1개").arg(plan.skipped.size()));
    if (!plan.missing.isEmpty())
        pieces.append(localized("로컬에 없음 %1개").arg(plan.missing.size()));
    return pieces.join(QStringLiteral(" · "));
}

} // namespace tavik::ManifestRunner
