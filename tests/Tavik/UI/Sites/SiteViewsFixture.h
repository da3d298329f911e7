#pragma once
// An application state over a catalogue in a temporary folder, with helpers that build folders
// and sites and find the site views' widgets.

#include "App/AppStateFixture.h"

#include "Tavik/Core/SiteStore.h"
#include "Tavik/Transport/Serial/SerialDeviceInfo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace tavik::test {

// Shows the widget in an active window, so that keyboard focus works offscreen.
inline void showActive(QWidget* widget)
{
    widget->show();
    widget->window()->activateWindow();
    QApplication::setActiveWindow(widget->window());
    processEventsUntil([widget] { return widget->window()->isActiveWindow(); }, std::chrono::seconds(2));
}

class SiteViewsFixture : public AppStateFixture {
protected:
    void SetUp() override
    {
        AppStateFixture::SetUp();
        makeViewState();
    }

    // The application state, with a scripted list of plugged-in serial devices.
    AppState& makeViewState()
    {
        state.reset();
        AppStateEnvironment env = makeEnvironment();
        env.sessions.scanSerialDevices = [this] {
            ++scans;
            return devices;
        };
        state = std::make_unique<AppState>(store, env);
        return *state;
    }

    SiteFolder addFolder(const QString& name, std::optional<QUuid> parent = std::nullopt,
                         InheritableSettings settings = {}, bool expanded = true)
    {
        SiteFolder folder;
        folder.name = name;
        folder.parentID = parent;
        folder.settings = settings;
        folder.isExpanded = expanded;
        store->add(folder);
        return *store->folder(folder.id);
    }

    Site addServer(const QString& name, const QString& host = QString(),
                   std::optional<QUuid> parent = std::nullopt, InheritableSettings settings = {})
    {
        Site site;
        site.name = name;
        site.host = host;
        site.parentID = parent;
        site.settings = settings;
        return addSite(site);
    }

    Site addConsole(const QString& name, std::optional<QUuid> parent = std::nullopt)
    {
        Site site;
        site.name = name;
        site.kind = SiteKind::serial;
        site.parentID = parent;
        return addSite(site);
    }

    // Every text the widget shows in a label, a button, a field's placeholder or a tool tip.
    static QStringList shownTexts(const QWidget* root)
    {
        QStringList out;
        for (const QLabel* label : root->findChildren<QLabel*>())
            out.append(label->text());
        for (const QAbstractButton* button : root->findChildren<QAbstractButton*>())
            out << button->text() << button->toolTip();
        for (const QWidget* widget : root->findChildren<QWidget*>())
            out << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
        return out;
    }

    // Texts of the visible labels only (hidden ones stand for views that are absent).
    static QStringList visibleLabels(const QWidget* root)
    {
        flush();
        QStringList out;
        for (const QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisibleTo(root->window()) && !label->text().isEmpty())
                out.append(label->text());
        return out;
    }

    static QStringList actionTexts(const QMenu& menu)
    {
        QStringList out;
        for (const QAction* action : menu.actions())
            out.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        return out;
    }

    static QAction* action(const QMenu& menu, const QString& text)
    {
        for (QAction* a : menu.actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }

    template <typename T> static T* child(const QWidget* root, const QString& name)
    {
        T* found = root->findChild<T*>(name);
        EXPECT_TRUE(found) << "no child " << name.toStdString();
        return found;
    }

    // Runs the deferred work of the views (rebuilds after a catalogue change, deletions).
    static void flush()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }

    QList<SerialDeviceInfo> devices;
    int scans = 0;
};

} // namespace tavik::test
