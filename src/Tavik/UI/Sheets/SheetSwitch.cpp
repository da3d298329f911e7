/*
 * Picks the view constructor that fits a sheet kind, hands it the record unpacked from the kind,
 * and wires its answers back to the application state. The callbacks made here hold the state
 * weakly, while some views get the state itself and no callbacks. The caller receives a new widget
 * under its parent, or null when no case matches. The two naming helpers stand apart from this
 * switch and touch no state.
 */
#include "Tavik/UI/Sheets/SheetSwitch.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Localized.h"
#include "Tavik/UI/Sheets/BatchTransferConfirmation.h"
#include "Tavik/UI/Sheets/DeleteConfirmation.h"
#include "Tavik/UI/Sheets/HostKeyQuestionSheet.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Sheets/KeyInstallSheet.h"
#include "Tavik/UI/Sheets/ManifestPlanSheet.h"
#include "Tavik/UI/Sheets/ManifestSuggestion.h"
#include "Tavik/UI/Sheets/NewFolderSheet.h"
#include "Tavik/UI/Sheets/PasteConfirmation.h"
#include "Tavik/UI/Sheets/RemoteSearchSheet.h"
#include "Tavik/UI/Sheets/RenameSheet.h"
#include "Tavik/UI/Sheets/TransferConfirmation.h"
#include "Tavik/UI/Sites/SiteInspector.h"

#include <QPointer>

namespace tavik {

QString SheetSwitch::proposedNewFolderName()
{
    return localized("새 폴더");
}

QString SheetSwitch::proposedRenameName(const QString& path)
{
    QString trimmed = path;
    // Stopping at one character keeps the root: "///" shrinks to "/", while "/srv/logs//" becomes
    // "/srv/logs" and yields "logs".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // Nothing follows the root's only slash, so the cut below would give an empty name.
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // Without a slash the index is -1 and the whole text is the name; an empty path stays empty.
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QWidget* SheetSwitch::sheetBody(AppState& state, const SheetKind& kind, QWidget* parent)
{
    using Kind = SheetKind::Kind;
    // Callbacks may outlive a state torn down under an open sheet; they then do nothing.
    const QPointer<AppState> weak(&state);
    // Wraps an operation without arguments. The inner lambda copies both the weak pointer and the
    // member pointer, so it stays valid after this function returns. Operations that take an
    // argument need their own lambda below.
    const auto call = [weak](void (AppState::*operation)()) {
        return [weak, operation] {
            if (weak)
                (weak.data()->*operation)();
        };
    };
    const auto dismiss = call(&AppState::dismissSheet);

    // Each case must ask for the type its kind carries, because the result is dereferenced without
    // a check.
    switch (kind.kind()) {
    case Kind::paste:
        return new PasteConfirmation(*kind.get<PendingPaste>(), call(&AppState::confirmPendingPaste), dismiss,
                                     parent);
    case Kind::deletion:
        return new DeleteConfirmation(*kind.get<PendingDelete>(), call(&AppState::confirmPendingDelete),
                                      dismiss, parent);
    case Kind::transfer:
        return new TransferConfirmation(*kind.get<PendingTransfer>(), call(&AppState::confirmPendingTransfer),
                                        dismiss, parent);
    case Kind::batchTransfer:
        return new BatchTransferConfirmation(
            *kind.get<PendingBatchTransfer>(),
            [weak](BatchTransferMode mode) {
                if (weak)
                    weak->confirmBatchTransfer(mode);
            },
            dismiss, BatchTransferMode::selectedOnly, 8, parent);
    case Kind::manifestPlan:
        return new ManifestPlanSheet(*kind.get<PendingManifest>(), call(&AppState::runPendingManifest),
                                     dismiss, parent);
    case Kind::manifestSuggestion:
        return new ManifestSuggestion(state, *kind.get<std::shared_ptr<Session>>(), parent);
    case Kind::remoteSearch:
        return new RemoteSearchSheet(state, *kind.get<std::shared_ptr<Session>>(), parent);
    case Kind::inspector:
        return new SiteInspector(state, *kind.get<SiteInspectorTarget>(), parent);
    case Kind::keyInstall:
        return new KeyInstallSheet(state, *kind.get<Site>(), parent);
    // Both answers end in finishHostKey, which tells them apart by its flag; neither goes through
    // dismissSheet.
    case Kind::hostKeyQuestion:
        return new HostKeyQuestionSheet(
            *kind.get<std::shared_ptr<HostKeyQuestionRequest>>(),
            [weak] {
                if (weak)
                    weak->finishHostKey(true);
            },
            [weak] {
                if (weak)
                    weak->finishHostKey(false);
            },
            parent);
    // The second callback passes nullopt, which stays distinct from an empty list of answers.
    case Kind::interactive:
        return new InteractivePromptSheet(
            *kind.get<std::shared_ptr<InteractivePromptRequest>>(),
            [weak](const QStringList& answers) {
                if (weak)
                    weak->finishInteractive(answers);
            },
            [weak] {
                if (weak)
                    weak->finishInteractive(std::nullopt);
            },
            parent);
    case Kind::newFolder:
        return new NewFolderSheet(
            *kind.get<PendingNewFolder>(),
            [weak](const QString& name) {
                if (weak)
                    weak->confirmNewFolder(name);
            },
            dismiss, parent);
    case Kind::rename:
        return new RenameSheet(
            *kind.get<PendingRename>(),
            [weak](const QString& name) {
                if (weak)
                    weak->confirmRename(name);
            },
            dismiss, parent);
    }
    // With no default above, an unmatched kind ends here.
    return nullptr;
}

} // namespace tavik
