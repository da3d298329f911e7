/*
 * Creates the one shared notification centre on first use.
 */
#include "Tavik/App/AppNotifications.h"

namespace tavik {

AppNotifications& AppNotifications::shared()
{
    static AppNotifications center;
    return center;
}

} // namespace tavik
