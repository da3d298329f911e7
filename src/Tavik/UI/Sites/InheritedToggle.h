#pragma once

#include "Tavik/UI/Sites/InheritedField.h"

namespace tavik {

// An inherited on/off setting: the generic row with a switch.
class InheritedToggle {
public:
    InheritedToggle() = delete;

    static InheritedField* make(const QString& title, Binding<std::optional<bool>> override,
                                InheritedField::InheritedSource<bool> inherited,
                                std::function<bool()> fallback, QWidget* parent = nullptr);
    // "켬" or "끔".
    static QString describe(bool on);
};

} // namespace tavik
