#include "Tavik/Core/Json/JsonFile.h"

#include "Tavik/Core/SystemLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tavik {

JsonFile::JsonFile(QString path)
    : path_(std::move(path)), clock_([] { return QDateTime::currentDateTimeUtc(); })
{}

std::optional<QByteArray> JsonFile::read()
{
    QFile file(path_);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable_ = true;
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        unreadable_ = true;
        return std::nullopt;
    }
    return data;
}

bool JsonFile::moveAside(QString* error)
{
    const QFileInfo info(path_);
    if (!info.exists() && !info.isSymLink()) {
        unreadable_ = false; // gone meanwhile: nothing left to protect
        return true;
    }
    const QString base =
        path_ + QStringLiteral(".unreadable-") + clock_().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path_, target)) {
        if (error)
            *error = QStringLiteral("읽지 못한 파일을 옮기지 못했다: ") + path_;
        SystemLog::write(QStringLiteral("[Tavik] 읽지 못한 파일을 옮기지 못해 덮어쓰지 않았다: ") + path_);
        return false;
    }
    unreadable_ = false;
    movedAside_ = target;
    SystemLog::write(QStringLiteral("[Tavik] 읽지 못한 파일을 옮겨 두었다: ") + path_ +
                     QStringLiteral(" → ") + target);
    return true;
}

bool JsonFile::setAside()
{
    unreadable_ = true;
    return moveAside(nullptr);
}

bool JsonFile::prepareWrite(QString* error)
{
    return !unreadable_ || moveAside(error);
}

bool JsonFile::write(const QByteArray& data, QString* error)
{
    return prepareWrite(error) && replace(path_, data, error);
}

bool JsonFile::replace(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(data) != data.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace tavik
