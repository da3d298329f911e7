#pragma once

#include <QString>

namespace tavik {

// The keys a file pane or the console list reacts to, already taken out of the window's keyboard
// handling by a TreeKeyCatcher.
class TreeKey {
public:
    enum class Kind { character, up, down, left, right, pageUp, pageDown, home, end, expandDeep, activate };

    static TreeKey character(QString text) { return TreeKey(Kind::character, std::move(text)); }
    static TreeKey up() { return TreeKey(Kind::up); }
    static TreeKey down() { return TreeKey(Kind::down); }
    static TreeKey left() { return TreeKey(Kind::left); }
    static TreeKey right() { return TreeKey(Kind::right); }
    static TreeKey pageUp() { return TreeKey(Kind::pageUp); }
    static TreeKey pageDown() { return TreeKey(Kind::pageDown); }
    static TreeKey home() { return TreeKey(Kind::home); }
    static TreeKey end() { return TreeKey(Kind::end); }
    static TreeKey expandDeep() { return TreeKey(Kind::expandDeep); }
    static TreeKey activate() { return TreeKey(Kind::activate); }

    Kind kind() const { return m_kind; }
    // The typed character; empty for every other kind.
    const QString& text() const { return m_text; }

    friend bool operator==(const TreeKey& a, const TreeKey& b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::character || a.m_text == b.m_text);
    }

private:
    explicit TreeKey(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};

} // namespace tavik
