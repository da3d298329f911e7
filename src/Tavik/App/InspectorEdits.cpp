/*
 * Zeroes the draft's characters before clear, which discards the length fill needs.
 */
#include "Tavik/App/InspectorEdits.h"

namespace tavik {

void InspectorEdits::wipe()
{
    passwordDraft.fill(QChar(0));
    passwordDraft.clear();
}

} // namespace tavik
