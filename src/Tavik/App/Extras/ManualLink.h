#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tavik {

// The address of the user manual in the user's language (none: the language the application uses).
class ManualLink {
public:
    ManualLink() = delete;

    static constexpr const char* basePath = "/products/tavik/manual/";

    static QUrl url(const std::optional<QString>& language = std::nullopt);
};

} // namespace tavik
