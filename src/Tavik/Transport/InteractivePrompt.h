#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavik {

// An authentication question. The answer is one text per field, in field order, or none when
// the user cancelled.
struct InteractivePrompt {
    // server: the server's own question or the login password; local: a key file's passphrase.
    enum class Source { server, local };

    struct Field {
        QUuid id = QUuid::createUuid();
        QString label;
        bool isSecret = false;

        bool operator==(const Field&) const = default;
    };

    QUuid id = QUuid::createUuid();
    Source source = Source::server;
    // The site whose connection asks, so that the question can name it: several sites may share
    // one user and host.
    std::optional<QUuid> siteID;
    // The session whose connection asks: two sessions of one site ask apart. Set by the registry from
    // the question's owner.
    std::optional<QUuid> sessionID;
    QString host;
    QString user;
    QString name;
    QString instruction;
    QList<Field> fields;

    bool operator==(const InteractivePrompt&) const = default;
};

} // namespace tavik
