#pragma once

#include <QString>
#include <QStringList>

namespace tavik::DisplayName {

// A name as every place that shows one shows it: control characters as "\n", "\t", "\r", "\xHH"
// or (those of the upper half) "\uHHHH", a byte that is no character of the site's encoding as
// "\xHH". A backslash reads as itself, and as "\\" only where it would otherwise read as the start
// of such an escape (before another backslash, an escape, "n", "t", "r", "x" and two hex digits, "u"
// and four), so that an ordinary name reads exactly as itself and still no two names read the same.
// Only for the eye; every action keeps using the name itself.
QString of(const QString& name);

// The first few of some names already made showable, for a sentence that counts them all: "a, b,
// c …".
QString firstFew(const QStringList& shown);

} // namespace tavik::DisplayName
