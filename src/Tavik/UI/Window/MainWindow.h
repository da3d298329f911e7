#pragma once

#include <QString>

namespace tavik {

// The application's main window, found by the identifier its content puts on it.
class MainWindow {
public:
    MainWindow() = delete;

    static constexpr const char* propertyName = "windowIdentifier";
    static QString tag();

    // Makes the first window carrying the tag the active one, in front; false when there is none.
    static bool focusExisting();
};

} // namespace tavik
