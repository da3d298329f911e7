#pragma once

#include <QString>
#include <optional>

namespace tavik {

// A backup or trash command line, or the sentence that says why none is made for the path.
struct RemoteSafetyCommand {
    std::optional<QString> command;
    QString refusal;

    bool isRefused() const { return !command.has_value(); }
    bool operator==(const RemoteSafetyCommand&) const = default;
};

} // namespace tavik
