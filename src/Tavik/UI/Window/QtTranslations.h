#pragma once

#include <QTranslator>

namespace tavik {

// Qt's own texts (standard buttons, the file and folder choosers) in Korean like the rest of the
// application, for as long as this object lives.
class QtTranslations {
public:
    QtTranslations();

    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    bool isLoaded() const { return m_loaded; }

private:
    QTranslator m_translator; // leaves the application as it goes
    bool m_loaded = false;
};

} // namespace tavik
