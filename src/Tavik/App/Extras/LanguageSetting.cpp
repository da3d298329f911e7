/*
 * Holds the interface language choice and moves it between enum value, stored code and label. The
 * rows table is behind all three: a Value is an index into it. apply writes the code to the
 * settings, and current reads it back through matching, which also accepts longer codes such as
 * "en-US".
 */
#include "Tavik/App/Extras/LanguageSetting.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include <array>

namespace tavik {

namespace {

// Row order must equal the order of the Value enum. A language added at different places in the
// two would show one name and store another's code.
struct LanguageRow {
    const char* rawValue;
    const char* label;
};

// In case order. Every label but the first is the language's own name, shown as written.
constexpr std::array<LanguageRow, 21> rows{{
    {"system", QT_TRANSLATE_NOOP("Tavik", "시스템 설정 따름")},
    {"ko", "한국어"},
    {"en", "English"},
    {"ja", "日本語"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"hi", "हिन्दी"},
    {"bn", "বাংলা"},
    {"mr", "मराठी"},
    {"te", "తెలుగు"},
    {"ur", "اردو"},
    {"ar", "العربية"},
    {"es", "Español"},
    {"pt", "Português"},
    {"fr", "Français"},
    {"de", "Deutsch"},
    {"ru", "Русский"},
    {"tr", "Türkçe"},
    {"id", "Bahasa Indonesia"},
    {"vi", "Tiếng Việt"},
    {"ha", "Hausa"},
}};

} // namespace

const QList<LanguageSetting>& LanguageSetting::allCases()
{
    static const QList<LanguageSetting> cases = [] {
        QList<LanguageSetting> list;
        for (int i = 0; i < int(rows.size()); ++i) {
            list.append(LanguageSetting(Value(i)));
        }
        return list;
    }();
    return cases;
}

std::optional<LanguageSetting> LanguageSetting::fromRawValue(const QString& rawValue)
{
    for (const LanguageSetting& setting : allCases()) {
        if (setting.rawValue() == rawValue) {
            return setting;
        }
    }
    return std::nullopt;
}

QString LanguageSetting::rawValue() const
{
    return QString::fromUtf8(rows[m_value].rawValue);
}

QString LanguageSetting::label() const
{
    // QT_TRANSLATE_NOOP only marks the text for the translation tools, so the translation itself
    // is looked up here, at each call.
    if (m_value == system) {
        return QCoreApplication::translate("Tavik", rows[system].label);
    }
    return QString::fromUtf8(rows[m_value].label);
}

void LanguageSetting::apply() const
{
    QSettings settings;
    if (m_value == system) {
        settings.remove(QLatin1String(settingsKey));
    } else {
        settings.setValue(QLatin1String(settingsKey), QStringList{rawValue()});
    }
}

LanguageSetting LanguageSetting::current()
{
    // QSettings() finds its file by the application name, so an empty name leaves no stored choice
    // to read.
    if (QCoreApplication::applicationName().isEmpty()) {
        return system;
    }
    const QVariant stored = QSettings().value(QLatin1String(settingsKey));
    // The settings file reads a one-element list back as plain text; both mean the same choice.
    QString first;
    if (stored.typeId() == QMetaType::QString) {
        first = stored.toString();
    } else if (stored.typeId() == QMetaType::QStringList || stored.typeId() == QMetaType::QVariantList) {
        const QVariantList list = stored.toList();
        // Only the first entry counts; a longer list is accepted and its rest ignored.
        if (list.isEmpty() || list.front().typeId() != QMetaType::QString) {
            return system;
        }
        first = list.front().toString();
    } else {
        return system;
    }
    if (first.isEmpty()) {
        return system;
    }
    return matching(first);
}

LanguageSetting LanguageSetting::matching(const QString& code)
{
    // The whole code goes first, since "zh-Hant" cut at its "-" would be "zh", which has no row.
    // "en-US" has no exact row and is found as "en"; "zh-TW" fails both ways and gives system.
    if (const auto exact = fromRawValue(code)) {
        return *exact;
    }
    const QStringList pieces = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    const QString head = pieces.isEmpty() ? code : pieces.front();
    if (const auto byHead = fromRawValue(head)) {
        return *byHead;
    }
    return system;
}

} // namespace tavik
