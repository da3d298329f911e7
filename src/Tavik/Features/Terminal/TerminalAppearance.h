#pragma once

#include <QObject>

namespace tavik {

// The terminals' one switchable appearance choice: a pure black background instead of the soft dark
// tone. Kept in the user defaults; read once when the shared instance is created.
class TerminalAppearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPureBlack READ isPureBlack WRITE setIsPureBlack NOTIFY isPureBlackChanged)

public:
    static constexpr const char* settingsKey = "tavik.terminal.pureBlack";

    // The application's one instance, created on first use.
    static TerminalAppearance& shared();

    // Reads the stored choice; a missing key reads as false. The application uses shared().
    explicit TerminalAppearance(QObject* parent = nullptr);

    bool isPureBlack() const { return m_isPureBlack; }
    // Stores and writes the value on every assignment; observers hear only of real changes.
    void setIsPureBlack(bool value);

signals:
    void isPureBlackChanged(bool isPureBlack);

private:
    bool m_isPureBlack = false;
};

} // namespace tavik
