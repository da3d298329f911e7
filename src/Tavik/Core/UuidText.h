#pragma once
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <optional>

namespace tavik {

// UUIDs as text: written in the canonical 36-character upper-case form, read in either case.
struct UuidText {
    static QString format(const QUuid& id);
    // Only the 8-4-4-4-12 hexadecimal form; no braces, no other lengths.
    static std::optional<QUuid> parse(QStringView text);
    // The same, from ASCII or UTF-8 bytes.
    static std::optional<QUuid> parse(QByteArrayView text);
};

} // namespace tavik
