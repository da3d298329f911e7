#pragma once

#include <QFont>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace tavik {

// The one factor that scales every text of the window. Kept in the user defaults; the menu's font
// commands walk it through a fixed list of steps. Views derive their sizes from it on every render.
class Typography : public QObject {
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY scaleChanged)

public:
    static constexpr const char* settingsKey = "tavik.fontScale";
    static constexpr std::array<double, 8> steps{0.85, 0.9, 1.0, 1.1, 1.2, 1.35, 1.5, 1.7};
    // Above this a size or the percentage is no longer sensible; such a stored factor reads as 1.0.
    static constexpr double largestStoredScale = 100.0;

    // The application's one instance, created on first use.
    static Typography& shared();

    // Reads the stored factor: missing, not positive, not finite or absurdly large gives 1.0.
    explicit Typography(QObject* parent = nullptr);

    double scale() const { return m_scale; }
    // Writes the user default on every assignment; observers hear only of a different value.
    void setScale(double value);

    // The factor as a whole percentage, e.g. "135%".
    QString displayString() const;

    // round(base × scale × 2) / 2: the nearest half point, halves away from zero.
    static double fontSize(double base, double scale);
    double fontSize(double base) const { return fontSize(base, m_scale); }
    double terminalFontSize() const { return fontSize(13); }
    double terminalLineHeight() const;

    // The font sized to `points` device-independent pixels; half pixels survive.
    static QFont sized(QFont font, double points);
    // The system font (or the monospaced one) at the size for a base size.
    QFont font(double base, bool monospaced = false) const;
    // The system font (or the monospaced one) as every text of the window is drawn in it: its
    // backslash is never drawn as the won sign, in whatever sentence it stands, and its rows are as
    // far apart in Hangul as in Latin letters.
    QFont systemFont(bool monospaced = false) const;

    // Stepping, counted from the step nearest to the factor; ties go to the smaller step.
    static int nearestStepIndex(double scale);
    bool canStepLarger() const { return m_scale < steps.back(); }
    bool canStepSmaller() const { return m_scale > steps.front(); }
    void stepLarger();
    void stepSmaller();
    void reset() { setScale(1.0); }

signals:
    void scaleChanged(double scale);

private:
    // `font` led by the family its name stands for in Latin text.
    static QFont ledByItsOwnFamily(QFont font);

    double m_scale = 1.0;
    // The system font and the fixed-width one as font() draws them, worked out on first use and
    // again once the installed fonts change.
    mutable std::array<std::optional<QFont>, 2> m_systemFonts;
};

} // namespace tavik
