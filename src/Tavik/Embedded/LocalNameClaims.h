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
// from. A file this session did not write may be an earlier session's, written from either name:
// while the remote folder holds both, neither replaces it; when it holds one alone, that one does.
class LocalNameClaims {
public:
    // What the download knows of the other names of its remote folder.
    enum class Twins {
        unknown, // not looked at: hangsOnTwins() said they do not matter
        none,    // no other name of the folder has this one's local form
        some,    // another name of the folder has it
    };

    // Whether claim() turns on the remote folder's other names: on a site where two names can share
    // a local form, `localPath` is this name's local form, the file is there and this session has no
    // record of the name it came from.
    bool hangsOnTwins(const std::string& localPath, const std::string& remoteName,
                      const RemoteTextCodec& codec);
    // Whether a download of the server's name `remoteName` may write `localPath`, whose last part is
    // that name's local form; when it may, the path is now that name's. Safe from any thread.
    bool claim(const std::string& localPath, const std::string& remoteName, const RemoteTextCodec& codec,
               Twins twins = Twins::unknown);

private:
    enum class Answer { write, refuse, askFolder };
    // Under m_mutex: what this session's own record says of replacing an existing file.
    Answer answerFor(const std::string& localPath, const std::string& remoteName) const;

    std::mutex m_mutex;
    // Local path to the remote name last written there, for the paths another name may share.
    std::map<std::string, std::string> m_names;
};

} // namespace tavik
