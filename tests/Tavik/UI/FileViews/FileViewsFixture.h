#pragma once
// An application state with a connected session whose remote tree shows /srv, and helpers to
// find menu items and widgets of the file views.

#include "UI/AppStateFixture.h"

#include "Tavik/Transport/TransferQueue.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <memory>

namespace tavik::test {

class FileViewsFixture : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        makeState();
    }

    // /srv holds the folders a (with x.txt) and b and the file c.txt; a is listed on demand.
    std::shared_ptr<Session> openSrv(Site site = serverSite())
    {
        auto session = openWithRemote(site, {folderEntry("a"), folderEntry("b"), fileEntry("c.txt")});
        transports.last()->setDirectory("/srv/a", {fileEntry("x.txt")});
        transports.last()->setDirectory("/srv/b", {});
        return session;
    }

    static QAction* action(QMenu& menu, const QString& title)
    {
        for (QAction* item : menu.actions())
            if (item->text() == title)
                return item;
        return nullptr;
    }

    static QStringList titles(QMenu& menu)
    {
        QStringList out;
        for (QAction* item : menu.actions())
            out.append(item->isSeparator() ? QStringLiteral("---") : item->text());
        return out;
    }

    template <typename T = QAbstractButton> static T* button(QWidget& root, const QString& text)
    {
        for (T* candidate : root.findChildren<T*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    static QLabel* label(QWidget& root, const QString& text)
    {
        for (QLabel* candidate : root.findChildren<QLabel*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    static bool shows(QWidget& root, const QString& text)
    {
        QLabel* found = label(root, text);
        return found && !found->isHidden();
    }

    static QString selectedPath(const FileTreeModel& tree)
    {
        const auto node = tree.selectedNode();
        return node ? node->path() : QString();
    }
};

} // namespace tavik::test
