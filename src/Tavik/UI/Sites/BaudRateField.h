#pragma once

#include "Tavik/UI/Sites/Binding.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLineEdit;
class QLabel;

namespace tavik {

// A serial line speed: a menu of the common rates and a small field that takes any other
// positive rate, for the odd speeds USB adapters allow.
class BaudRateField : public QWidget {
    Q_OBJECT
public:
    // The tag of the menu's "직접 입력…" item.
    static constexpr qint64 customTag = 0;

    explicit BaudRateField(Binding<qint64> rate, QWidget* parent = nullptr);
    ~BaudRateField() override;

    // The rate a custom text stands for: its numeric characters read as a decimal number of at
    // least 1; none when nothing usable remains.
    static std::optional<qint64> parseCustom(const QString& text);
    // The menu's value for a rate: the rate itself when it is a preset, else customTag.
    static qint64 pickerValue(qint64 rate);
    // A rate grouped the way the user's locale groups digits.
    static QString display(qint64 rate);

    QComboBox* picker() const { return m_picker; }
    QLineEdit* customField() const { return m_custom; }

    void commitCustom();
    // Shows a changed rate; text being typed is left alone.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void choose(int index);

    Binding<qint64> m_rate;
    QComboBox* m_picker = nullptr;
    QLineEdit* m_custom = nullptr;
};

} // namespace tavik
