/*
 * Fills an AppStateEnvironment with the providers the running application uses: the system session
 * environment and folder grants, the real clock and the modal catalogue panels.
 */
#include "Tavik/App/AppStateEnvironment.h"

#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"
#include "Tavik/Features/Sites/SiteExchange.h"
#include "Tavik/UI/Window/CataloguePanels.h"

namespace tavik {

AppStateEnvironment AppStateEnvironment::system()
{
    AppStateEnvironment environment;
    environment.sessions = SessionEnvironment::system();
    environment.fileZillaPath = SiteExchange::fileZillaSiteManagerPath();
    // Only the address is kept, so the object must outlive the environment.
    environment.folderGrants = &FolderGrantPlatform::system();
    // A function, so each call reads the current time, in UTC.
    environment.now = [] { return QDateTime::currentDateTimeUtc(); };
    environment.chooseExportFile = &CataloguePanels::chooseExportFile;
    environment.chooseImportFile = &CataloguePanels::chooseImportFile;
    environment.confirmImport = &CataloguePanels::confirmImport;
    environment.confirmLargeImport = &CataloguePanels::confirmLargeImport;
    return environment;
}

} // namespace tavik
