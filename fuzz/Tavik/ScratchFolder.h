#pragma once
// One private folder per fuzzing process for the parsers that read files by path; in memory
// (/dev/shm) where the machine has it, so that a run does not wear the disk. Removed at exit.

#include <QByteArray>
#include <QString>

namespace tavik::fuzz {

QString scratchFolder();
// Writes `bytes` to the named file in the scratch folder (replacing it) and returns its path.
QString scratchFile(const QString& name, const QByteArray& bytes);

} // namespace tavik::fuzz
