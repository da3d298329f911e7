#pragma once
// An application state with a connected session whose remote tree shows /srv, and helpers to
// find menu items and widgets of the file views.

#include "App/AppStateFixture.h"

#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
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

    void TearDown() override
    {
        presenter.reset();
        window.reset();
        AppStateFixture::TearDown();
    }

    // The main window's sheet presenter over the state: sheets show as the application shows them.
    SheetPresenter& present()
    {
        if (!presenter) {
            window = std::make_unique<QWidget>();
            window->show();
            presenter = std::make_unique<SheetPresenter>(*state, window.get());
        }
        return *presenter;
    }

    // The sheet view of type T that the presenter shows; null when another or none shows.
    template <typename T> T* shown()
    {
        QDialog* dialog = present().dialog();
        return dialog ? dialog->findChild<T*>() : nullptr;
    }

    QDialog* dialog() { return present().dialog(); }

    // A sheet view in a plain dialog of its own, for views built with test actions: Return presses
    // its default button as in the application.
    template <typename T> struct Hosted {
        std::unique_ptr<QDialog> dialog;
        T* body = nullptr;
        T* operator->() const { return body; }
    };
    template <typename T> static Hosted<T> host(std::unique_ptr<T> body)
    {
        Hosted<T> hosted{std::make_unique<QDialog>(), body.get()};
        auto* layout = new QVBoxLayout(hosted.dialog.get());
        layout->addWidget(body.release());
        hosted.dialog->show();
        return hosted;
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

    std::unique_ptr<QWidget> window;
    std::unique_ptr<SheetPresenter> presenter;

    static QString selectedPath(const FileTreeModel& tree)
    {
        const auto node = tree.selectedNode();
        return node ? node->path() : QString();
    }
};

} // namespace tavik::test
