#pragma once

#include <QCoreApplication>
#include <QString>

namespace tavik {

// The one `Watch` of the application, named `name` among its children, made by `make` the first time
// it is asked for: it lives as long as the application, and every window and sheet reads the same one.
template <typename Watch, typename Make> Watch& applicationWatch(const char* name, Make make)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (auto* existing = app->findChild<Watch*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
        return *existing;
    Watch* watch = make();
    watch->setObjectName(QString::fromLatin1(name));
    watch->setParent(app);
    return *watch;
}

} // namespace tavik
