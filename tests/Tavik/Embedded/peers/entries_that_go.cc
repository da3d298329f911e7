// Preloaded into the programs of a test sshd's sessions: makes `ls` meet, every time, what it
// otherwise meets only by chance. An entry whose name begins with "gone-when-looked-at" is removed
// the moment ls looks at it, as another process's rename would between ls's read of the folder and
// its look at the entry; one whose name begins with "gone-after-looked-at" is removed after that
// look, when ls first reads its extended attributes (the long format's security context and access
// lists), as a rename between those two reads would; one whose name begins with
// "broken-when-looked-at" cannot be looked at (an I/O error, as on a failing disk). Every other
// look and read, and every other program, is left alone.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char* nameIn(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool startsWith(const char* text, const char* start)
{
    return std::strncmp(text, start, std::strlen(start)) == 0;
}

bool inLs()
{
    return std::strcmp(program_invocation_short_name, "ls") == 0;
}

// False when the look is to fail with errno set, as a failing disk makes it.
bool prepareLook(int folder, const char* path)
{
    if (path == nullptr || !inLs())
        return true;
    const char* name = nameIn(path);
    if (startsWith(name, "gone-when-looked-at"))
        ::unlinkat(folder, path, 0);
    if (startsWith(name, "broken-when-looked-at")) {
        errno = EIO;
        return false;
    }
    return true;
}

// Before ls reads the extended attributes at `path`.
void prepareAttributeRead(const char* path)
{
    if (path != nullptr && inLs() && startsWith(nameIn(path), "gone-after-looked-at"))
        ::unlink(path);
}

} // namespace

extern "C" {

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size)
{
    using Real = ssize_t (*)(const char*, const char*, void*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "lgetxattr"));
    prepareAttributeRead(path);
    return real(path, name, value, size);
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size)
{
    using Real = ssize_t (*)(const char*, const char*, void*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getxattr"));
    prepareAttributeRead(path);
    return real(path, name, value, size);
}

ssize_t llistxattr(const char* path, char* list, size_t size)
{
    using Real = ssize_t (*)(const char*, char*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "llistxattr"));
    prepareAttributeRead(path);
    return real(path, list, size);
}

ssize_t listxattr(const char* path, char* list, size_t size)
{
    using Real = ssize_t (*)(const char*, char*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "listxattr"));
    prepareAttributeRead(path);
    return real(path, list, size);
}

int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* into)
{
    using Real = int (*)(int, const char*, int, unsigned int, struct statx*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "statx"));
    if (!prepareLook(folder, path))
        return -1;
    return real(folder, path, flags, mask, into);
}

int lstat(const char* path, struct stat* into)
{
    using Real = int (*)(const char*, struct stat*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "lstat"));
    if (!prepareLook(AT_FDCWD, path))
        return -1;
    return real(path, into);
}

int fstatat(int folder, const char* path, struct stat* into, int flags)
{
    using Real = int (*)(int, const char*, struct stat*, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fstatat"));
    if (!prepareLook(folder, path))
        return -1;
    return real(folder, path, into, flags);
}
}
