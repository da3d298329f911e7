#pragma once

#include "Tavik/UI/Sites/InheritedText.h"

namespace tavik {

// An inherited whole-number setting: the text row over the number's decimal text. No range is
// applied here; the catalogue drops out-of-range values when the layer is saved.
class InheritedNumber : public InheritedText {
    Q_OBJECT
public:
    InheritedNumber(const QString& title, Binding<std::optional<qint64>> override,
                    InheritedField::InheritedSource<qint64> inherited, qint64 fallback,
                    QWidget* parent = nullptr);

    // An optional single sign and one or more digits 0-9, within 64 bits; anything else is none.
    static std::optional<qint64> parse(const QString& text);
};

} // namespace tavik
