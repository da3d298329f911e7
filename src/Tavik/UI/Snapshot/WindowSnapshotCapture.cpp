// The screenshot run's outputs: a text description of the target window and its image.
#include "Tavik/Core/SystemLog.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"

#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

#include <charconv>
#include <cmath>

namespace tavik {

namespace {

// The shortest text that reads back to the same value; whole numbers keep ".0".
QString number(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

QString rect(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
}

QWidget* contentViewOf(const QWidget& window)
{
    if (auto* main = qobject_cast<const QMainWindow*>(&window))
        return main->centralWidget();
    // A plain window is its own content.
    return const_cast<QWidget*>(&window);
}

} // namespace

QString WindowSnapshot::description(const QWidget& window)
{
    QStringList lines;
    lines << QStringLiteral("창 프레임      ") + rect(window.frameGeometry());
    QWidget* content = contentViewOf(window);
    // The content's place in the window: what the window's own chrome (menu bar) leaves free.
    const QRectF layout = content ? QRectF(content->mapTo(&window, QPoint(0, 0)), content->size())
                                  : QRectF(QPointF(0, 0), window.size());
    lines << QStringLiteral("내용 배치 자리 ") + rect(layout);
    if (content) {
        lines << QStringLiteral("내용 뷰 bounds ") + rect(QRectF(QPointF(0, 0), content->size()));
        lines << QStringLiteral("내용 뷰 frame  ") + rect(content == &window
                                                              ? QRectF(QPointF(0, 0), window.size())
                                                              : QRectF(content->geometry()));
        // Nothing of the window manager's title bar ever overlaps the content here.
        lines << QStringLiteral("안전 영역 위   ") + number(0.0);
    }
    QStringList style;
    const auto flags = window.windowFlags();
    if (!(flags & Qt::FramelessWindowHint) && (flags & Qt::WindowTitleHint || window.isWindow()))
        style << QStringLiteral("titled");
    if (window.minimumSize() != window.maximumSize())
        style << QStringLiteral("resizable");
    lines << QStringLiteral("styleMask      ") + style.join(u' ');
    lines << QStringLiteral("제목줄 투명    ") + QStringLiteral("false");
    return lines.join(u'\n') + u'\n';
}

void WindowSnapshot::describe(const QString& path)
{
    const QWidget* window = targetWindow();
    if (!window)
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(description(*window).toUtf8());
    file.commit();
}

void WindowSnapshot::capture(const QString& path)
{
    QWidget* window = targetWindow();
    if (!window) {
        SystemLog::write(QStringLiteral("[Tavik] 창을 찾지 못했거나 캡처 심볼이 없다"));
        return;
    }
    const QPixmap grabbed = window->grab();
    if (grabbed.isNull()) {
        SystemLog::write(QStringLiteral("[Tavik] 캡처 실패"));
        return;
    }
    // Opaque RGB on grey, so transparent parts of the window show the grey.
    QImage image(grabbed.size(), QImage::Format_RGB888);
    if (image.isNull())
        return;
    image.setDevicePixelRatio(grabbed.devicePixelRatio());
    image.fill(QColor::fromRgbF(0.45f, 0.45f, 0.45f));
    {
        QPainter painter(&image);
        painter.drawPixmap(0, 0, grabbed);
    }
    if (!image.save(path, "PNG")) {
        SystemLog::write(QStringLiteral("[Tavik] 창을 저장하지 못했다: ") + path);
        return;
    }
    SystemLog::write(QStringLiteral("[Tavik] 창을 저장했다: ") + path + QStringLiteral(" (") +
                     QString::number(image.width()) + u'x' + QString::number(image.height()) + u')');
}

} // namespace tavik
