/*
 * Checks how a language code becomes a manual address, a support address, a label and a tooltip.
 * Each address is the site address, a fixed path and the language's own segment, while the texts
 * come from tables keyed by the same codes as the language setting. Without a code, the stored
 * interface language decides, and after it the default locale. The last test changes both of those
 * for the whole process, so it has to put them back.
 */
#include "Tavik/App/Extras/LanguageSetting.h"
#include "Tavik/App/Extras/ManualLink.h"
#include "Tavik/App/Extras/SiteLanguage.h"
#include "Tavik/App/Extras/SupportLink.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSettings>

using namespace tavik;

namespace {

const QString site = QLatin1String(SiteLanguage::siteAddress);

TEST(SiteLinksTest, AddressesAndTextsByLanguage)
{
    struct Row {
        const char* language;
        const char* segment; // "" for the base page
        const char* label;
    };
    // Korean alone has no segment and stays on the base page. A region is dropped ("de-AT" gives
    // "de/"), except that TW, HK and MO turn "zh" into Traditional, with a hyphen or an underscore
    // before the region. Codes the tables lack, such as "sv", and the upper-case "ZH-TW" end at
    // English.
    const Row rows[] = {
        {"ko", "", "후원하기"},
        {"ko-KR", "", "후원하기"},
        {"en", "en/", "Support"},
        {"zh-Hans", "zh/", "支持开发"},
        {"zh-CN", "zh/", "支持开发"},
        {"zh", "zh/", "支持开发"},
        {"zh-Hant", "zh-Hant/", "支援開發"},
        {"zh-TW", "zh-Hant/", "支援開發"},
        {"zh-HK", "zh-Hant/", "支援開發"},
        {"zh-MO", "zh-Hant/", "支援開發"},
        {"zh_TW", "zh-Hant/", "支援開發"},
        {"pt-BR", "pt/", "Apoiar"},
        {"de-AT", "de/", "Unterstützen"},
        {"ha", "ha/", "Tallafa"},
        {"sv", "en/", "Support"},
        {"en_GB", "en/", "Support"},
        {"ZH-TW", "en/", "Support"},
        {"-", "en/", "Support"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        const QString language = QString::fromUtf8(row.language);
        const QString segment = QString::fromUtf8(row.segment);
        // For "de-AT" this expects the manual under "manual/de/"; for "ko" nothing follows the
        // last slash.
        EXPECT_EQ(ManualLink::url(language).toString(), site + "/products/tavik/manual/" + segment);
        EXPECT_EQ(SupportLink::url(language).toString(), site + "/support/" + segment);
        EXPECT_EQ(SupportLink::label(language), QString::fromUtf8(row.label));
    }
    EXPECT_EQ(SupportLink::tooltip(QStringLiteral("ko")),
              QStringLiteral("이 앱이 마음에 드셨다면 개발을 도와주세요."));
    EXPECT_EQ(SupportLink::tooltip(QStringLiteral("xx")),
              QStringLiteral("If this app helps you, consider supporting its development."));
    EXPECT_EQ(SupportLink::tooltip(QStringLiteral("zh-TW")),
              QStringLiteral("如果這個應用程式對你有幫助，歡迎支援後續開發。"));
}

TEST(SiteLinksTest, TablesCoverTheTwentyLanguagesOfTheSetting)
{
    const auto& paths = SiteLanguage::paths();
    // Twenty is the 21 cases of the setting less system, which names no language and is skipped
    // below.
    EXPECT_EQ(paths.size(), 20);
    EXPECT_EQ(SupportLink::labels().size(), 20);
    EXPECT_EQ(SupportLink::tooltips().size(), 20);
    for (const LanguageSetting& setting : LanguageSetting::allCases()) {
        if (setting == LanguageSetting::system) {
            continue;
        }
        SCOPED_TRACE(setting.rawValue().toStdString());
        EXPECT_TRUE(paths.contains(setting.rawValue()));
        EXPECT_TRUE(SupportLink::labels().contains(setting.rawValue()));
        // value() gives an empty string for a missing key, so this catches both a missing tooltip
        // and a blank one.
        EXPECT_FALSE(SupportLink::tooltips().value(setting.rawValue()).isEmpty());
    }
}

TEST(SiteLinksTest, NoLanguageFollowsTheRunningApplication)
{
    // A default-constructed QLocale holds the default locale of this moment, which the last line
    // sets again.
    const QLocale before;
    // A choice left in the settings would win over every locale in the table.
    QSettings().remove(LanguageSetting::settingsKey);
    struct Row {
        QLocale locale;
        const char* label;
    };
    const Row rows[] = {
        {QLocale(QLocale::Korean, QLocale::SouthKorea), "후원하기"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), "支援開發"},
        {QLocale(QLocale::French, QLocale::Canada), "Soutenir"},
        {QLocale(QLocale::Swedish), "Support"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        QLocale::setDefault(row.locale);
        EXPECT_EQ(SupportLink::label(), QString::fromUtf8(row.label));
    }
    // A chosen interface language wins over the locale.
    LanguageSetting(LanguageSetting::japanese).apply();
    EXPECT_EQ(SupportLink::label(), QStringLiteral("支援する"));
    EXPECT_EQ(ManualLink::url().toString(), site + "/products/tavik/manual/ja/");
    // No fixture cleans up here, so the key and the default locale are both put back by hand.
    QSettings().remove(LanguageSetting::settingsKey);
    QLocale::setDefault(before);
}

} // namespace
