#pragma once
// Collects the lines the code under test sends to Qt's message log while it is alive.
#include <QStringList>
#include <QtGlobal>

namespace tavik::test {

class LogCapture {
public:
    LogCapture()
    {
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        current() = this;
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return lines_; }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current())
            current()->lines_.append(message);
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

} // namespace tavik::test
