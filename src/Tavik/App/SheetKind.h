#pragma once

#include "Tavik/App/HostKeyQuestionRequest.h"
#include "Tavik/App/InteractivePromptRequest.h"
#include "Tavik/App/PendingBatchTransfer.h"
#include "Tavik/App/PendingDelete.h"
#include "Tavik/App/PendingManifest.h"
#include "Tavik/App/PendingNewFolder.h"
#include "Tavik/App/PendingPaste.h"
#include "Tavik/App/PendingRename.h"
#include "Tavik/App/PendingTransfer.h"
#include "Tavik/App/SiteInspectorTarget.h"
#include "Tavik/Core/Site.h"

#include <QString>

#include <memory>
#include <variant>

namespace tavik {

class Session;

// The one modal sheet to present, with what it shows. Its identity changes whenever the sheet
// on screen must be replaced, also by one of the same kind.
class SheetKind {
public:
    // In declaration order; `deletion` is the delete sheet (a reserved word in C++).
    enum class Kind {
        paste,
        deletion,
        transfer,
        batchTransfer,
        manifestPlan,
        manifestSuggestion,
        remoteSearch,
        inspector,
        keyInstall,
        newFolder,
        rename,
        interactive,
        hostKeyQuestion
    };
    using Payload =
        std::variant<PendingPaste, PendingDelete, PendingTransfer, PendingBatchTransfer, PendingManifest,
                     std::shared_ptr<Session>, SiteInspectorTarget, Site, PendingNewFolder, PendingRename,
                     std::shared_ptr<InteractivePromptRequest>, std::shared_ptr<HostKeyQuestionRequest>>;

    SheetKind(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind kind() const { return m_kind; }
    const Payload& payload() const { return m_payload; }
    template <typename T> const T* get() const { return std::get_if<T>(&m_payload); }
    // A prefix naming the kind and the upper-case UUID of the record, session, node or request.
    QString id() const;

private:
    Kind m_kind;
    Payload m_payload;
};

} // namespace tavik
