/*
 * Turns a language code into a page address on the product site. address reduces the code with
 * normalized, looks up its path segment in paths and joins that to the base. Without a code,
 * normalized takes the first of preferredLocalizations, where a language chosen in LanguageSetting
 * comes before the system's own list.
 */
#include "Tavik/App/Extras/SiteLanguage.h"

#include "Tavik/App/Extras/LanguageSetting.h"

#include <QLocale>

namespace tavik {

QStringList SiteLanguage::preferredLocalizations()
{
    const LanguageSetting chosen = LanguageSetting::current();
    if (chosen != LanguageSetting::system) {
        return {chosen.rawValue()};
    }
    return QLocale().uiLanguages();
}

QString SiteLanguage::normalized(const std::optional<QString>& language)
{
    QString code;
    if (language) {
        code = *language;
    } else {
        const QStringList preferred = preferredLocalizations();
        code = preferred.isEmpty() ? QStringLiteral("en") : preferred.front();
    }
    if (code.startsWith(QLatin1String("zh"))) {
        // Script or region marks Traditional Chinese: "zh-HK" becomes zh-Hant, while "zh-CN" and
        // plain "zh" fall through to zh-Hans. The match is case-sensitive.
        for (const char* mark : {"Hant", "TW", "HK", "MO"}) {
            if (code.contains(QLatin1String(mark))) {
                return QStringLiteral("zh-Hant");
            }
        }
        return QStringLiteral("zh-Hans");
    }
    const QStringList pieces = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? code : pieces.front();
}

const QHash<QString, QString>& SiteLanguage::paths()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> paths{
            {QStringLiteral("ko"), QString()},
            {QStringLiteral("zh-Hans"), QStringLiteral("zh")},
            {QStringLiteral("zh-Hant"), QStringLiteral("zh-Hant")},
        };
        for (const char* code : {"en", "ja", "hi", "bn", "mr", "te", "ur", "ar", "es", "pt", "fr", "de", "ru",
                                 "tr", "id", "vi", "ha"}) {
            paths.insert(QString::fromLatin1(code), QString::fromLatin1(code));
        }
        return paths;
    }();
    return table;
}

QString SiteLanguage::address(const QString& basePath, const std::optional<QString>& language)
{
    const QString base = QLatin1String(siteAddress) + basePath;
    // The default serves only codes missing from the table: "it" gets "en", but "ko" is present
    // with an empty segment and so keeps the base page.
    const QString segment = paths().value(normalized(language), QStringLiteral("en"));
    return segment.isEmpty() ? base : base + segment + QLatin1Char('/');
}

} // namespace tavik
