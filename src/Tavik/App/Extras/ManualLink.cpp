/*
 * Builds the manual's web address by handing its base path to SiteLanguage::address.
 */
#include "Tavik/App/Extras/ManualLink.h"

#include "Tavik/App/Extras/SiteLanguage.h"

namespace tavik {

QUrl ManualLink::url(const std::optional<QString>& language)
{
    return QUrl(SiteLanguage::address(QLatin1String(basePath), language));
}

} // namespace tavik
