#pragma once
// The members of one JSON object read straight from its text, as JsonFields reads them from the
// parsed value, for objects written plainly: no key repeated or escaped, numbers whole and of at
// most 18 digits, strings of well-formed UTF-8 whose escapes stand for characters other than NUL
// and surrogates. For such text it gives what the parser and JsonFields would give. Anything else,
// a member JsonFields would refuse included, throws NotPlain: the caller then reads the text with the
// full parser, which gives the answer or the error.
#include "Tavik/Core/CatalogueEnum.h"

#include <QByteArrayView>
#include <QLatin1String>
#include <QStringList>
#include <QUuid>
#include <QVarLengthArray>
#include <optional>

namespace tavik {

class JsonTextFields {
public:
    struct NotPlain {};

    // Throws NotPlain unless `text` is one plainly written object, blanks around it allowed.
    explicit JsonTextFields(QByteArrayView text);

    // `Record::read` over the fields of `text`; nullopt when it is not written plainly.
    template <typename Record> static std::optional<Record> read(QByteArrayView text)
    {
        try {
            return Record::read(JsonTextFields(text));
        } catch (const NotPlain&) {
            return std::nullopt;
        }
    }

    QString requiredString(QLatin1String key) const;
    std::optional<QString> optionalString(QLatin1String key) const;
    qint64 requiredInteger(QLatin1String key) const;
    std::optional<qint64> optionalInteger(QLatin1String key) const;
    bool requiredBool(QLatin1String key) const;
    std::optional<bool> optionalBool(QLatin1String key) const;
    QUuid requiredUuid(QLatin1String key) const;
    std::optional<QUuid> optionalUuid(QLatin1String key) const;
    QStringList requiredStringList(QLatin1String key) const;
    std::optional<QStringList> optionalStringList(QLatin1String key) const;
    JsonTextFields requiredObject(QLatin1String key) const;
    std::optional<JsonTextFields> optionalObject(QLatin1String key) const;

    template <typename E> std::optional<E> optionalEnum(QLatin1String key) const
    {
        const auto text = optionalString(key);
        if (!text)
            return std::nullopt;
        const auto value = fromStoredText<E>(*text);
        if (!value)
            throw NotPlain{};
        return value;
    }

private:
    enum class Kind : unsigned char { string, number, boolean, null, array, object };
    struct Member {
        QByteArrayView key;
        // A string's bytes between its quotes; an array's or object's whole text.
        QByteArrayView text;
        Kind kind = Kind::null;
        bool escaped = false;
        bool flag = false;
        qint64 number = 0;
    };

    // The member under `key` that is neither missing nor null.
    const Member* present(QLatin1String key) const;
    const Member& required(QLatin1String key) const;

    QVarLengthArray<Member, 24> m_members;
};

} // namespace tavik
