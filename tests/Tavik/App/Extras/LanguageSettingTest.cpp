/*
 * Checks the interface-language choice against QSettings: the order and spelling of its table, how
 * stored lists of several shapes are read back, what applying a choice writes, and what is read
 * while the application has no name. Values go in through QSettings or apply() and come out
 * through current(), which is compared with the expected case. One settings key is shared by all
 * these tests, so the fixture removes it before and after each one.
 */
#include "Tavik/App/Extras/LanguageSetting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

using namespace tavik;

namespace {

class LanguageSettingTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().remove(LanguageSetting::settingsKey); }
    void TearDown() override { QSettings().remove(LanguageSetting::settingsKey); }
};

TEST_F(LanguageSettingTest, CasesInTableOrder)
{
    const QList<LanguageSetting>& all = LanguageSetting::allCases();
    ASSERT_EQ(all.size(), 21);
    QStringList raw;
    QStringList labels;
    for (const LanguageSetting& setting : all) {
        raw << setting.rawValue();
        labels << setting.label();
        EXPECT_EQ(setting.id(), setting.rawValue());
        EXPECT_EQ(LanguageSetting::fromRawValue(setting.rawValue()), setting);
    }
    EXPECT_EQ(raw.join(' '),
              QStringLiteral("system ko en ja zh-Hans zh-Hant hi bn mr te ur ar es pt fr de ru "
                             "tr id vi ha"));
    EXPECT_EQ(labels.front(), QStringLiteral("시스템 설정 따름"));
    EXPECT_EQ(labels[1], QStringLiteral("한국어"));
    EXPECT_EQ(labels[5], QStringLiteral("繁體中文"));
    EXPECT_EQ(labels[19], QStringLiteral("Tiếng Việt"));
    EXPECT_EQ(labels.back(), QStringLiteral("Hausa"));
    // Index 4 is "zh-Hans", so the case named plainly chinese is the Simplified one, and
    // Traditional follows it at index 5.
    EXPECT_EQ(all[4], LanguageSetting::chinese);
    // The lookup wants the exact raw value: neither another letter case nor the bare "zh" finds a
    // setting.
    EXPECT_FALSE(LanguageSetting::fromRawValue(QStringLiteral("EN")).has_value());
    EXPECT_FALSE(LanguageSetting::fromRawValue(QStringLiteral("zh")).has_value());
}

TEST_F(LanguageSettingTest, StoredChoiceIsReadBack)
{
    struct Row {
        QVariant stored; // invalid: no key
        LanguageSetting expected;
    };
    // Only the first entry decides: {"xx", "ko"} gives system although "ko" is known. A region
    // after a plain code is dropped, so "en-GB" gives English, but "zh-Hant-TW" and "zh-CN" are
    // not reduced and give system. Letter case counts, and a leading hyphen is passed over, so
    // "-fr" gives French.
    const Row rows[] = {
        {QVariant(), LanguageSetting::system},
        {QStringList{"ko"}, LanguageSetting::korean},
        {QStringList{"zh-Hant"}, LanguageSetting::chineseTraditional},
        {QStringList{"en-GB"}, LanguageSetting::english},
        {QStringList{"pt-BR"}, LanguageSetting::portuguese},
        {QStringList{"zh-Hant-TW"}, LanguageSetting::system},
        {QStringList{"zh-CN"}, LanguageSetting::system},
        {QStringList{"EN"}, LanguageSetting::system},
        {QStringList{"xx", "ko"}, LanguageSetting::system},
        {QStringList{"de", "ko"}, LanguageSetting::german},
        {QStringList{}, LanguageSetting::system},
        {QVariantList{42, "ko"}, LanguageSetting::system},
        {QStringList{"-fr"}, LanguageSetting::french},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.toStringList().join(',').toStdString());
        QSettings settings;
        if (row.stored.isValid()) {
            settings.setValue(LanguageSetting::settingsKey, row.stored);
        } else {
            settings.remove(LanguageSetting::settingsKey);
        }
        settings.sync();
        EXPECT_EQ(LanguageSetting::current(), row.expected);
    }
}

TEST_F(LanguageSettingTest, ApplyWritesOneCodeOrRemovesTheKey)
{
    for (const LanguageSetting& setting : LanguageSetting::allCases()) {
        SCOPED_TRACE(setting.rawValue().toStdString());
        setting.apply();
        QSettings settings;
        if (setting == LanguageSetting::system) {
            EXPECT_FALSE(settings.contains(LanguageSetting::settingsKey));
        } else {
            EXPECT_EQ(settings.value(LanguageSetting::settingsKey).toStringList(),
                      QStringList{setting.rawValue()});
        }
        EXPECT_EQ(LanguageSetting::current(), setting);
    }
}

TEST_F(LanguageSettingTest, WithoutAnApplicationNameNothingIsStored)
{
    // Stored under the real name first, so that reading system below shows the effect of the empty
    // name and not of an empty store.
    LanguageSetting(LanguageSetting::japanese).apply();
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QString());
    const LanguageSetting read = LanguageSetting::current();
    // The name goes back before anything is checked, because the last expectation and TearDown
    // must reach the key under the real name.
    QCoreApplication::setApplicationName(name);
    EXPECT_EQ(read, LanguageSetting::system);
    EXPECT_EQ(LanguageSetting::current(), LanguageSetting::japanese);
}

} // namespace
