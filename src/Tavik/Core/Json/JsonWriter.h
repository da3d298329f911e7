#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace tavik {

// Writes pretty-printed JSON straight into a byte array, in exactly the layout of Qt's indented
// output (four spaces per level, "key": value, empty containers on two lines), without building
// a document first; the catalogue is saved after every change and this keeps that quick. Callers
// give the members of each object in sorted key order.
class JsonWriter {
public:
    explicit JsonWriter(QByteArray& out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(const char* latin1);

    void value(const QString& text);
    void value(qint64 number);
    void value(bool flag);
    void value(const QStringList& texts); // an array of strings

    // For optional members: the key and value only when there is one.
    template <typename T> void member(const char* name, const T& v)
    {
        key(name);
        value(v);
    }
    template <typename T> void optionalMember(const char* name, const std::optional<T>& v)
    {
        if (v)
            member(name, *v);
    }

private:
    void beforeValue();
    // The text's UTF-8 with JSON's escapes; `text` holds no lone surrogate.
    void escaped(QStringView text);
    void indent();
    void open(char bracket);
    void close(char bracket);

    QByteArray& out_;
    struct Level {
        bool empty = true;
        const char* lastKey = nullptr;
    };
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

} // namespace tavik
