#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace tavik {

// Memos by site identifier.
using MemoMap = QMap<QUuid, QString>;

// The memo file's shape, shared with the export bundle: one flat JSON array alternating an
// upper-case site UUID and that site's memo text.
struct MemoArray {
    // Compact, with "/" escaped as "\/" and non-ASCII text as plain UTF-8.
    static QByteArray encode(const MemoMap& memos);
    // nullopt unless the value is exactly that shape; a repeated key keeps the later text.
    static std::optional<MemoMap> decode(const QJsonValue& value);
    static std::optional<MemoMap> decode(const QByteArray& json);
};

} // namespace tavik
