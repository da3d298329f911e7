#include "Tavik/Embedded/LocalNameClaims.h"

#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <sys/stat.h>

namespace tavik {

bool LocalNameClaims::claim(const std::string& localPath, const std::string& remoteName,
                            const RemoteTextCodec& codec)
{
    const QString text = codec.decode(QByteArray::fromStdString(remoteName));
    const bool strays = RemoteTextCodec::holdsEscapes(text);
    struct stat info {};
    const bool exists = ::lstat(localPath.c_str(), &info) == 0;
    const std::lock_guard lock(m_mutex);
    const auto found = m_strayNames.find(localPath);
    if (exists && found != m_strayNames.end() && found->second != remoteName)
        return false;
    if (exists && found == m_strayNames.end() && strays) {
        // Raw bytes that read as text are also the local form of a name without stray bytes; a file
        // this session did not write there may be that one.
        if (RemoteTextCodec().isValid(localPathBytes(text)))
            return false;
    }
    if (strays)
        m_strayNames[localPath] = remoteName;
    else if (found != m_strayNames.end())
        m_strayNames.erase(found);
    return true;
}

} // namespace tavik
