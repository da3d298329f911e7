/*
 * Answers a request for a check by emitting reported with the same translated sentence
 * unavailableReason returns.
 */
#include "Tavik/App/Extras/NoFeedUpdater.h"

#include <QCoreApplication>

namespace tavik {

void NoFeedUpdater::checkForUpdates()
{
    emit reported(unavailableReason());
}

QString NoFeedUpdater::unavailableReason() const
{
    return QCoreApplication::translate("Tavik",
                                       "업데이트 주소가 설정되지 않아 업데이트를 확인할 수 없습니다.");
}

} // namespace tavik
