#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavik {

// What the earlier tries of one transfer did on the server that a try after them must know (a transfer
// is tried again when its session was found gone before anything was confirmed, though requests of
// the try before may have been carried out): the state a target written in place had before the first
// try, which a try that fails gives back; whether a try sent bytes into it; and the temporary files a
// try could not remove. Shared by one transfer's tries, which run one after another on one loop.
class EarlierTries {
public:
    struct Before {
        bool existed = false;
        std::uint64_t size = 0;
    };

    // The target's state before the first try that wrote it in place: `now`, unless an earlier try
    // recorded it.
    Before before(const std::string& remote, Before now);
    // An earlier try (or this one) began writing the target in place: a try after it does too.
    bool writesInPlace(const std::string& remote) const { return m_targets.contains(remote); }
    // Bytes went to the target written in place, confirmed or not.
    void sentInto(const std::string& remote);
    bool wasSentInto(const std::string& remote) const;

    void leftTemporary(std::string path) { m_temporaries.push_back(std::move(path)); }
    std::vector<std::string> takeTemporaries();

private:
    struct Target {
        Before before;
        bool sentInto = false;
    };
    std::map<std::string, Target> m_targets;
    std::vector<std::string> m_temporaries;
};

} // namespace tavik
