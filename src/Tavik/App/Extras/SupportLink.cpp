/*
 * Supplies the support button's address, label and tooltip for a language. Both texts come from
 * one table of rows, which labels and tooltips each turn into a hash keyed by language code. label
 * and tooltip search those hashes with the code SiteLanguage::normalized returns, and url reduces
 * its code the same way, so the button's text and the page it opens agree on the language.
 */
#include "Tavik/App/Extras/SupportLink.h"

#include "Tavik/App/Extras/SiteLanguage.h"

#include <array>

namespace tavik {

namespace {

// The language must be spelled as normalized returns it, "zh-Hant" and not "zh-TW", or the row is
// never found. The "en" row has to stay, as lookUp falls back on it.
struct SupportTexts {
    const char* language;
    const char* label;
    const char* tooltip;
};

constexpr std::array<SupportTexts, 20> texts{{
    {"ko", "후원하기", "이 앱이 마음에 드셨다면 개발을 도와주세요."},
    {"en", "Support", "If this app helps you, consider supporting its development."},
    {"ja", "支援する", "このアプリが役に立ったら、開発を応援してください。"},
    {"zh-Hans", "支持开发", "如果这个应用对你有帮助，欢迎支持后续开发。"},
    {"zh-Hant", "支援開發", "如果這個應用程式對你有幫助，歡迎支援後續開發。"},
    {"hi", "सहयोग करें", "अगर यह ऐप आपके काम आता है, तो इसके विकास में सहयोग करें।"},
    {"bn", "সহায়তা করুন", "এই অ্যাপ আপনার কাজে লাগলে এর উন্নয়নে সহায়তা করুন।"},
    {"mr", "पाठिंबा द्या", "हे ॲप उपयोगी वाटल्यास त्याच्या विकासाला पाठिंबा द्या."},
    {"te", "మద్దతు ఇవ్వండి", "ఈ యాప్ మీకు ఉపయోగపడితే, దాని అభివృద్ధికి మద్దతు ఇవ్వండి."},
    {"ur", "معاونت کریں", "اگر یہ ایپ آپ کے کام آتی ہے تو اس کی تیاری میں معاونت کریں۔"},
    {"ar", "ادعم المطوّر", "إذا كان هذا التطبيق مفيدًا لك، فادعم تطويره."},
    {"es", "Apoyar", "Si esta app te resulta útil, apoya su desarrollo."},
    {"pt", "Apoiar", "Se esta aplicação lhe é útil, apoie o seu desenvolvimento."},
    {"fr", "Soutenir", "Si cette application vous est utile, soutenez son développement."},
    {"de", "Unterstützen", "Wenn diese App Ihnen hilft, unterstützen Sie die Entwicklung."},
    {"ru", "Поддержать", "Если это приложение вам полезно, поддержите его развитие."},
    {"tr", "Destek ol", "Bu uygulama işinize yarıyorsa geliştirilmesine destek olun."},
    {"id", "Dukung", "Jika aplikasi ini membantu Anda, dukung pengembangannya."},
    {"vi", "Ủng hộ", "Nếu ứng dụng này hữu ích với bạn, hãy ủng hộ việc phát triển."},
    {"ha", "Tallafa", "Idan wannan manhaja tana taimaka maka, ka tallafa wa ci gabanta."},
}};

// The member pointer chooses the column, so one function builds both hashes. Codes are plain ASCII
// and fit Latin-1; the texts need UTF-8.
QHash<QString, QString> table(const char* SupportTexts::*field)
{
    QHash<QString, QString> out;
    for (const SupportTexts& row : texts) {
        out.insert(QString::fromLatin1(row.language), QString::fromUtf8(row.*field));
    }
    return out;
}

QString lookUp(const QHash<QString, QString>& table, const std::optional<QString>& language)
{
    // "pt-BR" is reduced to "pt" and finds "Apoiar"; "it" has no row and gets the English
    // "Support".
    const auto found = table.constFind(SiteLanguage::normalized(language));
    return found != table.cend() ? *found : table.value(QStringLiteral("en"));
}

} // namespace

const QHash<QString, QString>& SupportLink::labels()
{
    // Built once, on the first call, so the reference handed out stays valid between calls.
    static const QHash<QString, QString> labels = table(&SupportTexts::label);
    return labels;
}

const QHash<QString, QString>& SupportLink::tooltips()
{
    static const QHash<QString, QString> tooltips = table(&SupportTexts::tooltip);
    return tooltips;
}

QUrl SupportLink::url(const std::optional<QString>& language)
{
    return QUrl(SiteLanguage::address(QLatin1String(basePath), language));
}

QString SupportLink::label(const std::optional<QString>& language)
{
    return lookUp(labels(), language);
}

QString SupportLink::tooltip(const std::optional<QString>& language)
{
    return lookUp(tooltips(), language);
}

} // namespace tavik
