#pragma once

#include <QString>

namespace tavik {

// An exclusive advisory lock (flock) on a folder, held from construction to destruction. Every
// process that changes a file in the folder through one of these waits for the others, also two
// threads of one process. A folder that cannot be opened is not locked: the holder goes on alone.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace tavik
