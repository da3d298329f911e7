#include "Tavik/Embedded/LocalNameClaims.h"

#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <algorithm>
#include <sys/stat.h>

namespace tavik {

namespace {

bool isThere(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Whether another remote name can have this local form. A UTF-8 site's names keep their bytes;
// elsewhere ASCII bytes are themselves and a byte kept raw is never ASCII, so only a local form
// with other bytes can be two names'.
bool maySpellAnother(const QByteArray& localName, const RemoteTextCodec& codec)
{
    return codec.encoding() != RemoteTextEncoding::utf8 &&
           std::any_of(localName.begin(), localName.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
}

QByteArray localNameOf(const std::string& remoteName, const RemoteTextCodec& codec)
{
    return localNameBytes(QByteArray::fromStdString(remoteName), codec);
}

} // namespace

LocalNameClaims::Answer LocalNameClaims::answerFor(const std::string& localPath,
                                                   const std::string& remoteName) const
{
    const auto found = m_names.find(localPath);
    if (found != m_names.end())
        return found->second == remoteName ? Answer::write : Answer::refuse;
    // A file this session did not write may be an earlier session's, from this name or from another
    // of the same local form, stray bytes or not: only the remote folder can tell.
    return Answer::askFolder;
}

bool LocalNameClaims::hangsOnTwins(const std::string& localPath, const std::string& remoteName,
                                   const RemoteTextCodec& codec)
{
    const QByteArray localName = localNameOf(remoteName, codec);
    if (!maySpellAnother(localName, codec) ||
        localPath.substr(localPath.rfind('/') + 1) != localName.toStdString() || !isThere(localPath))
        return false;
    const std::lock_guard lock(m_mutex);
    return answerFor(localPath, remoteName) == Answer::askFolder;
}

bool LocalNameClaims::claim(const std::string& localPath, const std::string& remoteName,
                            const RemoteTextCodec& codec, Twins twins)
{
    const bool strays = RemoteTextCodec::holdsEscapes(codec.decode(QByteArray::fromStdString(remoteName)));
    const bool there = isThere(localPath);
    const std::lock_guard lock(m_mutex);
    if (there) {
        const Answer answer = answerFor(localPath, remoteName);
        if (answer == Answer::refuse || (answer == Answer::askFolder && twins == Twins::some))
            return false;
    }
    // Without a record this session would later take its own file for an earlier session's. A name
    // known to have no twin needs none: its folder is looked at again when it matters.
    const bool recorded =
        strays || twins == Twins::some ||
        (twins == Twins::unknown && maySpellAnother(localNameOf(remoteName, codec), codec)) ||
        m_names.contains(localPath);
    if (recorded)
        m_names[localPath] = remoteName;
    return true;
}

} // namespace tavik
