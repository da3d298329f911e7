#pragma once
// A stand-in server for the queue's composed commands: every command runs for real under dash
// in a temporary folder (HOME is a folder inside it), and transfers copy files on this disk.
// A stub sudo on PATH runs install directly, so the install runs as the test user, and refuses
// anything else as a sudoers rule that allows only install does.

#include "TransferQueueTestSupport.h"

#include "Common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <sys/stat.h>

namespace tavik::test {

struct ShellServer : QueueFixture {
    ShellServer()
    {
        root = QString::fromStdString(dir.path());
        home = root + "/home";
        QDir().mkpath(home);
        QDir().mkpath(root + "/bin");
        writeFile((root + "/bin/sudo").toStdString(),
                  "#!/bin/sh\n[ \"$1\" = -n ] && shift\n[ \"$1\" = install ] && exec \"$@\"\n"
                  "echo 'sudo: a password is required' >&2\nexit 1\n",
                  0755);
        transport->runHandler = [this](const QString& command) {
            ProcessOptions options;
            options.cwd = root.toStdString();
            options.env["HOME"] = home.toStdString();
            options.env["PATH"] = (root + "/bin:").toStdString() + std::getenv("PATH");
            const ProcessResult result = runProcess({"dash", "-c", command.toStdString()}, options);
            ran.append(command);
            return CommandResult{result.exitCode, QString::fromStdString(result.out),
                                 QString::fromStdString(result.err)};
        };
        transport->transferHandler = [this](const FileTransferRequest& request,
                                            const FileTransferTransport::Progress& progress) {
            const QString remote = resolve(request.remotePath);
            const QString from = request.direction == TransferDirection::upload ? request.localPath : remote;
            const QString to = request.direction == TransferDirection::upload ? remote : request.localPath;
            QFile::remove(to);
            if (!QFile::copy(from, to))
                return CommandResult{1, QString(), QStringLiteral("파일을 옮기지 못했다: ") + to};
            progress(1.0);
            return CommandResult{};
        };
    }

    // Where a remote path lands on this disk.
    QString resolve(const QString& remotePath) const
    {
        if (remotePath == "~")
            return home;
        if (remotePath.startsWith("~/"))
            return home + remotePath.mid(1);
        return remotePath;
    }

    QString path(const QString& relative) const { return root + "/" + relative; }
    void write(const QString& relative, const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
    }
    QByteArray read(const QString& relative) const
    {
        QFile file(path(relative));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    bool exists(const QString& relative) const
    {
        return QFileInfo::exists(path(relative)) || isLink(relative);
    }
    bool isLink(const QString& relative) const { return QFileInfo(path(relative)).isSymLink(); }
    QStringList entries(const QString& relative) const
    {
        return QDir(path(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    TempDir dir;
    TempDir local;
    QString root;
    QString home;
    QStringList ran;
};

} // namespace tavik::test
