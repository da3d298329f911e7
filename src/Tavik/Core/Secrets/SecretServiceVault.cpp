/*
 * Saves, reads and removes passwords through libsecret's synchronous calls, which hold the calling
 * thread until the service answers. The three find an item by the same pair of attributes, the
 * constant service and the account text made from the node's identifier, so a change to either
 * would leave earlier items unfound. Passwords cross as UTF-8 bytes, and a conversion that fails
 * ends the call instead of passing on altered text.
 */
#include "Tavik/Core/Secrets/SecretServiceVault.h"

#include "Tavik/Core/SystemLog.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cstring>

// GLib's D-Bus headers use "signals" as a member name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tavik {

namespace {

const SecretSchema* schema()
{
    // Matched by attributes alone, so items stay found whatever schema name wrote them.
    static const SecretSchema s = {"io.tavik.Tavik.Password",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Frees the GError that libsecret allocates through the out parameter, whichever way the method
// returns. A null error means that none was reported.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
};

// Overwrites the bytes of a secret before they are released.
struct WipedBytes {
    QByteArray bytes;
    ~WipedBytes()
    {
        // A plain memset just before the release could be dropped by the optimiser; explicit_bzero
        // is not.
        if (!bytes.isEmpty())
            explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
};

// The keyring's own words for a refusal; GLib's message is UTF-8.
QString keyringReason(const GError* error)
{
    // Without a message the refusal would hold an empty text, so a fixed sentence takes its place.
    if (error && error->message && *error->message)
        return QString::fromUtf8(error->message);
    return QCoreApplication::translate("Tavik", "키링이 이유를 알리지 않았다");
}

} // namespace

PasswordVault::Refusal SecretServiceVault::save(const QString& password, const QUuid& id,
                                                const QString& label)
{
    // Stateless makes half a surrogate pair at the end count as an error at once, instead of being
    // kept for a next call that never comes.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    WipedBytes secret{encoder.encode(password)};
    if (encoder.hasError())
        return QCoreApplication::translate("Tavik", "UTF-8로 옮길 수 없는 문자가 있다");
    const QByteArray account = PasswordVault::account(id).toUtf8();
    const QByteArray name = label.toUtf8();

    // The length is given, so the secret may hold zero bytes. libsecret makes its own copy, which
    // is released apart from the one here.
    SecretValue* value = secret_value_new(secret.bytes.constData(), secret.bytes.size(), "text/plain");
    ErrorHolder e;
    // Storing over an item with the same attributes replaces its secret and label.
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, name.constData(), value, nullptr, &e.error, "service", service,
        "account", account.constData(), nullptr);
    // Released before the result is looked at, so that success and failure both pass through here.
    secret_value_unref(value);
    if (!stored) {
        // Only the number of the error goes to the log, -1 when there is no error object; its
        // words go to the caller.
        SystemLog::write(QStringLiteral("[Tavik] 키체인 저장 실패: ") +
                         QString::number(e.error ? e.error->code : -1));
        return keyringReason(e.error);
    }
    return std::nullopt;
}

std::optional<QString> SecretServiceVault::password(const QUuid& id)
{
    const QByteArray account = PasswordVault::account(id).toUtf8();
    ErrorHolder e;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &e.error, "service", service,
                                                            "account", account.constData(), nullptr);
    // Null stands for a missing item and for a failed call alike; both read as no password.
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    // The bytes belong to the value, so it may go only after they have been decoded.
    secret_value_unref(value);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

PasswordVault::Refusal SecretServiceVault::remove(const QUuid& id)
{
    const QByteArray account = PasswordVault::account(id).toUtf8();
    ErrorHolder e;
    // False without an error only says that there was no item.
    secret_password_clear_sync(schema(), nullptr, &e.error, "service", service, "account",
                               account.constData(), nullptr);
    if (e.error)
        return keyringReason(e.error);
    return std::nullopt;
}

} // namespace tavik
