#pragma once

#include <QString>

namespace tavik::PathWords {

// The final name of a path, trailing slashes ignored; "/" stays "/" and "" stays "".
QString lastComponent(const QString& path);

// The path without its last component and the slash before it: /srv/a gives /srv, /srv gives /,
// a bare name gives "".
QString parent(const QString& path);

// A folder and a name with exactly one "/" between them, also when the folder already ends in "/".
QString join(const QString& folder, const QString& name);

// Drops exactly one trailing "/" from a path longer than one character.
QString droppingTrailingSlash(const QString& path);

// Whether a name delivered by a listing may become one path component on this computer: not
// empty, not "." or "..", and free of "/" and NUL, so it can never leave the folder it is put in.
bool isSafeEntryName(const QString& name);

} // namespace tavik::PathWords
