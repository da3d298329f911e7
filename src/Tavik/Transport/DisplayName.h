#pragma once

#include <QString>
#include <QStringList>

namespace tavik::DisplayName {

// A remote name as a row may show it: control characters as "\n", "\t", "\r", "\xHH" or (those
// of the upper half) "\uHHHH", a byte that is no character of the site's encoding as "\xHH", and
// the backslash itself as "\\", so that no two names read the same. Only for the eye; every
// action keeps using the name itself.
QString of(const QString& name);

// The first few of some names already made showable, for a sentence that counts them all: "a, b,
// c …".
QString firstFew(const QStringList& shown);

} // namespace tavik::DisplayName
