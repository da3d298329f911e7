/*
 * Reads a file by streaming its whole buffer into a string.
 */
#include "Support/ReadFile.h"

#include <fstream>
#include <sstream>

namespace peers {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace peers
