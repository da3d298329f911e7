#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavik {

// The product web site's languages: a language code reduced to one of the twenty the site keeps,
// and the path segment of each. The manual and the support links share it.
class SiteLanguage {
public:
    SiteLanguage() = delete;

    static constexpr const char* siteAddress = "https://tavik.app";

    // The running application's preferred localisations, most preferred first.
    static QStringList preferredLocalizations();
    // None means the first preferred localisation, else "en". "zh…" becomes zh-Hant or zh-Hans;
    // anything else is cut at its first "-".
    static QString normalized(const std::optional<QString>& language);
    // Site language → path segment ("" for Korean, the base page).
    static const QHash<QString, QString>& paths();
    // The base address followed by the language's segment and "/", or the base alone for Korean.
    static QString address(const QString& basePath, const std::optional<QString>& language);
};

} // namespace tavik
