#pragma once

#include <QString>

#include <string>

namespace tavik {

// A translated sentence that ends in a path; the path's bytes are read as the local system reads
// file names.
QString pathSentence(const char* text, const std::string& path);

} // namespace tavik
