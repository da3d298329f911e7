#pragma once

#include <QHash>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavik {

// The compared forms of the names under each parent, so that finding a free name costs the same
// however many nodes there are. Kept up to date by additions; any other change drops it, and it is
// gathered again when next asked. The forms depend on the locale: a new default locale drops it
// too.
class SiblingNames {
public:
    struct Siblings {
        QSet<QString> forms;
        // Per compared base name: numbers below this one were all taken when last looked at.
        // Additions never free a number, and every other change drops the whole record.
        QHash<QString, qsizetype> firstNumberToTry;
    };

    bool isCurrent() const { return current_ && locale_ == QLocale(); }
    void drop()
    {
        current_ = false;
        top_ = Siblings();
        byParent_.clear();
    }
    // Empties the record and marks it current; the caller then adds every node.
    void restart()
    {
        drop();
        locale_ = QLocale();
        current_ = true;
    }
    Siblings& under(const std::optional<QUuid>& parent) { return parent ? byParent_[*parent] : top_; }

private:
    Siblings top_;
    QHash<QUuid, Siblings> byParent_;
    QLocale locale_;
    bool current_ = false;
};

} // namespace tavik
