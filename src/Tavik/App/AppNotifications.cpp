#include "Tavik/UI/AppNotifications.h"

namespace tavik {

AppNotifications& AppNotifications::shared()
{
    static AppNotifications center;
    return center;
}

} // namespace tavik
