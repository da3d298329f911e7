#include "Tavik/UI/SheetSwitch.h"

#include "Tavik/UI/AppState.h"
#include "Tavik/UI/Localized.h"
#include "Tavik/UI/PasteConfirmation.h"
#include "Tavik/UI/SiteInspector.h"

#include <QPointer>

namespace tavik {

QString SheetSwitch::proposedNewFolderName()
{
    return localized("새 폴더");
}

QString SheetSwitch::proposedRenameName(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QWidget* SheetSwitch::sheetBody(AppState& state, const SheetKind& kind, QWidget* parent)
{
    using Kind = SheetKind::Kind;
    // Callbacks may outlive a state torn down under an open sheet; they then do nothing.
    const QPointer<AppState> weak(&state);
    const auto call = [weak](void (AppState::*operation)()) {
        return [weak, operation] {
            if (weak)
                (weak.data()->*operation)();
        };
    };
    const auto dismiss = call(&AppState::dismissSheet);

    switch (kind.kind()) {
    case Kind::paste:
        return new PasteConfirmation(*kind.get<PendingPaste>(), call(&AppState::confirmPendingPaste), dismiss,
                                     parent);
    case Kind::deletion:
        // DeleteConfirmation(pending, onConfirm: confirmPendingDelete, onCancel: dismiss)
        return nullptr;
    case Kind::transfer:
        // TransferConfirmation(pending, onConfirm: confirmPendingTransfer, onCancel: dismiss)
        return nullptr;
    case Kind::batchTransfer:
        // BatchTransferConfirmation(pending, onConfirm(mode): confirmBatchTransfer(mode), onCancel: dismiss,
        // mode starting at BatchTransferMode::selectedOnly, previewLimit 8)
        return nullptr;
    case Kind::manifestPlan:
        // ManifestPlanSheet(pending, onRun: runPendingManifest, onCancel: dismiss)
        return nullptr;
    case Kind::manifestSuggestion:
        // ManifestSuggestion(state, session, name starting empty); answers through the state itself
        return nullptr;
    case Kind::remoteSearch:
        // RemoteSearchSheet(state, session); answers through the state itself
        return nullptr;
    case Kind::inspector:
        return new SiteInspector(state, *kind.get<SiteInspectorTarget>(), parent);
    case Kind::keyInstall:
        // KeyInstallSheet(state, site, keys starting empty, selected starting none)
        return nullptr;
    case Kind::hostKeyQuestion:
        // HostKeyQuestionSheet(request, onTrust: finishHostKey(true), onCancel: finishHostKey(false))
        return nullptr;
    case Kind::interactive:
        // InteractivePromptSheet(request, onSubmit(answers): finishInteractive(answers),
        // onCancel: finishInteractive(none), answers starting empty, no field focused)
        return nullptr;
    case Kind::newFolder:
        // NewFolderSheet(pending, onCreate(name): confirmNewFolder(name), onCancel: dismiss,
        // name starting as proposedNewFolderName())
        return nullptr;
    case Kind::rename:
        // RenameSheet(pending, onRename(name): confirmRename(name), onCancel: dismiss,
        // name starting as proposedRenameName(pending.path))
        return nullptr;
    }
    return nullptr;
}

} // namespace tavik
