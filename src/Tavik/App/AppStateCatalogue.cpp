// Catalogue actions and the hot key.
#include "Tavik/App/AppState.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"

namespace tavik {

void AppState::registerHotkey()
{
    const auto& hotkey = m_environment.hotkey;
    if (!hotkey)
        return;
    // The handler is set before the combination is registered, so a press can't arrive with
    // nothing to run. It captures a copy of the summon callback and not this object.
    hotkey->setOnPress([summon = m_environment.summon] {
        if (summon)
            summon();
    });
    // A combination taken by another program (a window manager's own chord) leaves the application
    // without a hot key; the user learns why where the window shows its status texts.
    if (!hotkey->registerCombo(GlobalHotkeyPort::optionSpace))
        if (const QString reason = hotkey->failureText(); !reason.isEmpty())
            showBanner(reason);
}

// Saves the site at once, before the user has edited it. Draft and inspector get the same target,
// which is how cancelInspector later recognises a new entry it may remove.
void AppState::addDraft(const Site& site)
{
    m_store->add(site);
    const auto target = SiteInspectorTarget::site(site.id);
    setDraftCreation(target);
    setInspectorTarget(target);
}

void AppState::newSite(const std::optional<QUuid>& parentID)
{
    Site site;
    site.parentID = parentID;
    site.name = tr("새 서버");
    addDraft(site);
}

void AppState::newSerialSite(const std::optional<QUuid>& parentID)
{
    Site site;
    site.parentID = parentID;
    site.name = tr("새 콘솔");
    site.settings.icon = SiteIcon::serial;
    site.kind = SiteKind::serial;
    addDraft(site);
}

void AppState::newFolder(const std::optional<QUuid>& parentID)
{
    SiteFolder folder;
    folder.parentID = parentID;
    folder.name = tr("새 폴더");
    folder.isExpanded = true;
    m_store->add(folder);
    const auto target = SiteInspectorTarget::folder(folder.id);
    setDraftCreation(target);
    setInspectorTarget(target);
}

// The sidebar's selection wins over the active session's site; with neither, the inspector is left
// as it is.
void AppState::editSelectedSite()
{
    std::optional<QUuid> id;
    if (auto site = selectedSite())
        id = site->id;
    else if (auto session = m_sessions->active())
        id = session->site().id;
    if (id)
        setInspectorTarget(SiteInspectorTarget::site(*id));
}

void AppState::cancelInspector()
{
    // Only a draft that is also the inspector's target may be removed; cancelling the edit of an
    // existing node leaves the catalogue alone.
    if (m_draftCreation && m_inspectorTarget && m_draftCreation->id() == m_inspectorTarget->id()) {
        const auto draft = *m_draftCreation;
        if (draft.kind == SiteInspectorTarget::Kind::folder) {
            m_store->removeFolder(draft.nodeID);
        } else if (auto site = m_store->site(draft.nodeID)) {
            // A draft site that already names its machine is kept on cancel: a serial one with a
            // device set, another with a host. A new console without a device is removed, whatever
            // its host holds.
            const bool identifiesMachine =
                site->isSerial() ? site->serialDevice.has_value() : !site->host.isEmpty();
            if (!identifiesMachine)
                m_store->removeSite(site->id);
        }
    }
    setDraftCreation(std::nullopt);
    setInspectorTarget(std::nullopt);
}

void AppState::finishInspector()
{
    setDraftCreation(std::nullopt);
    setInspectorTarget(std::nullopt);
}

// Returns true only when the store accepted the move. A refusal by the store shows its message; an
// unknown id, or a folder moved into itself, returns false silently.
bool AppState::moveNode(const QUuid& id, const std::optional<QUuid>& parentID)
{
    std::optional<QString> message;
    if (m_store->site(id)) {
        message = m_store->moveSite(id, parentID);
    } else if (m_store->folder(id)) {
        // An empty parentID never equals an id, so it passes on to the store.
        if (parentID == id)
            return false;
        message = m_store->moveFolder(id, parentID);
    } else {
        return false;
    }
    if (message) {
        showBanner(*message);
        return false;
    }
    return true;
}

} // namespace tavik
