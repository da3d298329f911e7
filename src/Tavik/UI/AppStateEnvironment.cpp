/*
 * Fills an environment with the real system's services.
 */
#include "Tavik/UI/AppStateEnvironment.h"

#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/UI/FolderGrantPlatform.h"

namespace tavik {

AppStateEnvironment AppStateEnvironment::system()
{
    AppStateEnvironment environment;
    environment.sessions = SessionEnvironment::system();
    environment.fileZillaPath = SiteExchange::fileZillaSiteManagerPath();
    // Only the address is kept: the object behind system() has to outlive the environment.
    environment.folderGrants = &FolderGrantPlatform::system();
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    return environment;
}

} // namespace tavik
