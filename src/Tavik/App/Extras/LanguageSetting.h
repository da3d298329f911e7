#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavik {

// The interface language chosen for the next launch: follow the system, or one of twenty languages.
// Stored as the one-element list "AppleLanguages" in the application's own settings.
class LanguageSetting {
public:
    enum Value {
        system,
        korean,
        english,
        japanese,
        chinese,
        chineseTraditional,
        hindi,
        bengali,
        marathi,
        telugu,
        urdu,
        arabic,
        spanish,
        portuguese,
        french,
        german,
        russian,
        turkish,
        indonesian,
        vietnamese,
        hausa,
    };
    static constexpr const char* settingsKey = "AppleLanguages";

    constexpr LanguageSetting(Value value = system) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static const QList<LanguageSetting>& allCases();
    // Exact, case-sensitive match of a raw value.
    static std::optional<LanguageSetting> fromRawValue(const QString& rawValue);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // The language's own name; for `system` the localised "follow the system" text.
    QString label() const;

    // Removes the key for `system`, else stores a one-element list with the code.
    void apply() const;
    // The stored choice; `system` when nothing usable is stored.
    static LanguageSetting current();
    // The choice a stored code stands for: exact first, then its part before the first "-".
    static LanguageSetting matching(const QString& code);

private:
    Value m_value;
};

} // namespace tavik
