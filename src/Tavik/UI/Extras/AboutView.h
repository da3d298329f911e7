#pragma once

#include <QVariantMap>
#include <QWidget>

class QKeyEvent;

namespace tavik {

// The about panel: icon, name, version line, tagline, the maker's credits and the support button.
// It takes its ideal size and cannot be resized; Escape closes it.
class AboutView : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* shortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* buildNumberKey = "CFBundleVersion";

    explicit AboutView(QWidget* parent = nullptr);

    // "버전 " + short version + " (" + build number + ")"; entries that are missing or not text fall
    // back to 1.0.0 and 1.
    static QString version(const QVariantMap& info);
    // The application's own version entries: its version, and the build number set on the
    // application, else this build's own.
    static QVariantMap bundleInfo();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tavik
