#pragma once

#include <QTemporaryDir>

namespace peers {

// Made before the application object of a driver that paints: the views paint offscreen unless
// the caller chose a platform, and the data and settings folders lie in a throwaway home so a run
// never reads or writes the user's own catalogue.
class OffscreenEnvironment {
public:
    OffscreenEnvironment()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    }
    OffscreenEnvironment(const OffscreenEnvironment&) = delete;
    OffscreenEnvironment& operator=(const OffscreenEnvironment&) = delete;

private:
    QTemporaryDir home_;
};

} // namespace peers
