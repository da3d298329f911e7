#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavik {

// The support page's address with the support button's label and tooltip, in the user's language
// (none: the language the application uses); languages the site lacks get the English ones.
class SupportLink {
public:
    SupportLink() = delete;

    static constexpr const char* basePath = "/support/";

    static QUrl url(const std::optional<QString>& language = std::nullopt);
    static QString label(const std::optional<QString>& language = std::nullopt);
    static QString tooltip(const std::optional<QString>& language = std::nullopt);

    static const QHash<QString, QString>& labels();
    static const QHash<QString, QString>& tooltips();
};

} // namespace tavik
