#pragma once

#include <QtGlobal>

namespace tavik {

// How far an import that runs off the main thread has come, for the window to show while it lasts.
struct ImportProgress {
    enum class Step {
        counting, // the file streams past to count its records (bytes)
        reading,  // its records are read (records)
        adding,   // its nodes join the catalogue (nodes); no longer cancelled
    };
    Step step = Step::counting;
    qint64 done = 0;
    qint64 total = 0;

    friend bool operator==(const ImportProgress&, const ImportProgress&) = default;
};

} // namespace tavik
