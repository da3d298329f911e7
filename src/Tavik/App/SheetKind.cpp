/*
 * Turns a sheet into a text identity: a prefix for its kind, then the id of what its payload
 * holds. The kind decides which payload type is read, and the constructor does not check that the
 * two match. Whoever builds a SheetKind must pair them correctly, because most cases dereference
 * the result of get() directly.
 */
#include "Tavik/App/SheetKind.h"

#include "Tavik/Core/UuidText.h"
#include "Tavik/Sessions/Session.h"

namespace tavik {

QString SheetKind::id() const
{
    const auto uuid = [](const QUuid& id) { return UuidText::format(id); };
    const auto sessionID = [&] {
        const auto* session = get<std::shared_ptr<Session>>();
        // A null session gives an empty string, which leaves only the prefix as the id.
        return session && *session ? uuid((*session)->id()) : QString();
    };
    switch (m_kind) {
    case Kind::paste:
        return QStringLiteral("paste-") + uuid(get<PendingPaste>()->id);
    case Kind::deletion:
        return QStringLiteral("delete-") + uuid(get<PendingDelete>()->id);
    case Kind::transfer:
        return QStringLiteral("transfer-") + uuid(get<PendingTransfer>()->id);
    case Kind::batchTransfer:
        return QStringLiteral("batch-") + uuid(get<PendingBatchTransfer>()->id);
    case Kind::manifestPlan:
        return QStringLiteral("manifest-") + uuid(get<PendingManifest>()->id);
    case Kind::manifestSuggestion:
        // This sheet and the search sheet both carry a session, so only the prefix tells their ids
        // apart.
        return QStringLiteral("suggest-") + sessionID();
    case Kind::remoteSearch:
        return QStringLiteral("search-") + sessionID();
    case Kind::inspector:
        // The target's id has a prefix of its own, so the result starts with "inspector-site-" or
        // "inspector-folder-".
        return QStringLiteral("inspector-") + get<SiteInspectorTarget>()->id();
    case Kind::keyInstall:
        return QStringLiteral("keyinstall-") + uuid(get<Site>()->id);
    case Kind::newFolder:
        return QStringLiteral("newfolder-") + uuid(get<PendingNewFolder>()->id);
    case Kind::rename:
        return QStringLiteral("rename-") + uuid(get<PendingRename>()->id);
    case Kind::interactive:
        return QStringLiteral("interactive-") +
               uuid((*get<std::shared_ptr<InteractivePromptRequest>>())->id());
    case Kind::hostKeyQuestion:
        return QStringLiteral("hostkeyq-") + uuid((*get<std::shared_ptr<HostKeyQuestionRequest>>())->id());
    }
    return {};
}

} // namespace tavik
