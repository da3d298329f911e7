#pragma once
#include <QString>

namespace tavik {

// Diagnostics of the application: plain lines beginning with "[Tavik] ", sent to Qt's message
// log (stderr or the journal). Never pass a secret here.
struct SystemLog {
    static void write(const QString& line);
};

} // namespace tavik
