#pragma once

#include <string>

namespace tavik {

// The name a file goes by beside its target while a transfer writes it, in either direction: a dot,
// the target's name, ".tavik-part-" and `tail`. Hidden, and marked with a word no user's file
// carries, so a listing shows a left-over for what it is; `tail` is new for every transfer, so no
// later transfer writes into one or takes it for its own. The target's name is cut, where a UTF-8
// sequence begins, so that the whole stays within NAME_MAX.
std::string temporaryName(const std::string& targetName, const std::string& tail);

} // namespace tavik
