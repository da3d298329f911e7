#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tavik {

class RemoteTextCodec;

// Which remote name each local file of one session's downloads was written from, kept for the
// names whose local form is not plainly theirs: a remote name with bytes that are no text of the
// site's encoding keeps those bytes raw, and they can spell another name's converted form (on a
// CP949 site EC 80 80 is both a name of stray bytes and the UTF-8 of the character 97 C0). Such a
// file is never replaced by a download of the other name, and never replaces one it may have come
// from.
class LocalNameClaims {
public:
    // Whether a download of the server's name `remoteName` may write `localPath`, whose last part is
    // that name's local form; when it may, the path is now that name's. Safe from any thread.
    bool claim(const std::string& localPath, const std::string& remoteName, const RemoteTextCodec& codec);

private:
    std::mutex m_mutex;
    // Local path to the remote name of stray bytes written there.
    std::map<std::string, std::string> m_strayNames;
};

} // namespace tavik
