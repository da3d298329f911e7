#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace tavik {

// What is kept of one remote command's output, taken as it arrives so that only what its use
// needs is ever held. Fed from the connection's thread; read once the command has ended.
class CommandAnswer {
public:
    enum class Stream { output, error };

    virtual ~CommandAnswer() = default;

    // Takes the next bytes of one stream. A sentence when the answer has passed its bound: the
    // command is then ended and fails with it, and nothing more is taken.
    virtual std::optional<QString> take(Stream stream, QByteArrayView bytes) = 0;
};

} // namespace tavik
