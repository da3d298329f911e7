#include "Tavik/Features/Files/DiffRules.h"

#include <cmath>

namespace tavik::DiffRules {

namespace {

// Clocks of two machines and coarse file systems disagree by up to two seconds.
constexpr double toleranceSeconds = 2.0;

qint64 wholeSeconds(qint64 milliseconds)
{
    return milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
}

// Seconds from the remote time to the local one, at the precision both sides have: a time in whole
// seconds (as SFTP gives them) meets the other cut to its second, as `stat` shows the two.
double secondsApart(const QDateTime& local, const QDateTime& remote)
{
    const qint64 here = local.toMSecsSinceEpoch();
    const qint64 there = remote.toMSecsSinceEpoch();
    if (here % 1000 == 0 || there % 1000 == 0)
        return double(wholeSeconds(here) - wholeSeconds(there));
    return double(here - there) / 1000.0;
}

std::optional<DiffStatus> direction(const FactsView& local, const FactsView& remote)
{
    if (!*local.modified || !*remote.modified)
        return std::nullopt;
    const double difference = secondsApart(**local.modified, **remote.modified);
    if (std::abs(difference) <= toleranceSeconds)
        return std::nullopt;
    return difference > 0 ? DiffStatus::localNewer : DiffStatus::remoteNewer;
}

} // namespace

DiffStatus compare(const FactsView* local, const FactsView* remote)
{
    if (!local && !remote)
        return DiffStatus::unknown;
    if (!local)
        return DiffStatus::onlyRemote;
    if (!remote)
        return DiffStatus::onlyLocal;
    if (local->isDirectory != remote->isDirectory)
        return DiffStatus::differs;
    if (local->isDirectory)
        return DiffStatus::unknown;
    if (local->size == remote->size) {
        if (!*local->modified || !*remote->modified)
            return DiffStatus::unknown;
        const double difference = secondsApart(**local->modified, **remote->modified);
        if (std::abs(difference) <= toleranceSeconds)
            return DiffStatus::same;
        return *direction(*local, *remote);
    }
    return direction(*local, *remote).value_or(DiffStatus::differs);
}

DiffStatus compare(const std::optional<FileFacts>& local, const std::optional<FileFacts>& remote)
{
    std::optional<FactsView> localView, remoteView;
    if (local)
        localView = FactsView{local->isDirectory, local->size, &local->modified};
    if (remote)
        remoteView = FactsView{remote->isDirectory, remote->size, &remote->modified};
    return compare(localView ? &*localView : nullptr, remoteView ? &*remoteView : nullptr);
}

DiffStatus rollUp(const QList<DiffStatus>& children, bool didLoad)
{
    RollUp gathered;
    for (DiffStatus status : children)
        gathered.add(status);
    return gathered.result(didLoad);
}

} // namespace tavik::DiffRules
