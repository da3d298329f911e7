#pragma once

#include <QString>

#include <string>

namespace tavik {

// A translated sentence that ends in a local path, shown as the local pane's rows show names: bytes
// that are no UTF-8 and control characters escaped.
QString pathSentence(const char* text, const std::string& path);
// A local path (or a part of one) as that sentence shows it.
QString shownLocalPath(const std::string& path);

// Why a local step failed with `error` (an errno value), in the words a server's refusal of the
// same kind gets.
QString localReason(int error);

} // namespace tavik
