/*
 * Builds the text identity of an inspector target; the prefix keeps sites and folders apart.
 */
#include "Tavik/App/SiteInspectorTarget.h"

#include "Tavik/Core/UuidText.h"

namespace tavik {

QString SiteInspectorTarget::id() const
{
    return (kind == Kind::site ? QStringLiteral("site-") : QStringLiteral("folder-")) +
           UuidText::format(nodeID);
}

} // namespace tavik
