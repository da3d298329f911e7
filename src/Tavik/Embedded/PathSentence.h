#pragma once

#include <QString>

#include <string>

namespace tavik {

// A translated sentence that ends in a local path, shown as the local pane's rows show names: bytes
// that are no UTF-8 and control characters escaped.
QString pathSentence(const char* text, const std::string& path);

} // namespace tavik
