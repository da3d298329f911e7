/*
 * Maps each icon to the symbol name it is drawn with; the name often differs from the icon's
 * stored text.
 */
#include "Tavik/Core/SiteIcon.h"

namespace tavik {

QString symbolName(SiteIcon value)
{
    switch (value) {
    case SiteIcon::monitor:
        return QStringLiteral("desktopcomputer");
    case SiteIcon::database:
        return QStringLiteral("cylinder.split.1x2");
    case SiteIcon::tower:
        return QStringLiteral("macpro.gen3");
    case SiteIcon::rack:
        return QStringLiteral("xserve");
    case SiteIcon::proxy:
        return QStringLiteral("arrow.left.arrow.right.square");
    case SiteIcon::network:
        return QStringLiteral("network");
    case SiteIcon::vpn:
        return QStringLiteral("lock.shield");
    case SiteIcon::serial:
        return QStringLiteral("cable.connector");
    case SiteIcon::board:
        return QStringLiteral("cpu");
    }
    // Reached only by a value outside the enumeration; the caller then gets a null string, not a
    // symbol name.
    return {};
}

} // namespace tavik
