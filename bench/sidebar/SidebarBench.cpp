// The catalogue sidebar on large catalogues (1,000, 4,000 and 10,000 sites in nested folders, every
// folder expanded): build, type a search letter, clear the search, collapse and expand a folder,
// select a row and a catalogue change, each in ms, next to a plain QTreeView over a
// QSortFilterProxyModel holding the same nodes, measured in the same run. Offscreen.
//
//   bench_sidebar [--sizes 1000,4000,10000] [--runs 5]
//
// Every figure is the median of the runs and includes the event processing and one synchronous
// repaint of the window. A catalogue change is made on the store first (its file save is the
// store's cost, the same for both, and printed apart); the figure is what the view then takes.
#include "Tavik/App/AppState.h"
#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"
#include "Tavik/Core/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/SitesSidebar.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace tavik;

namespace sidebarbench {

using Clock = std::chrono::steady_clock;

double elapsedMs(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Runs what the event loop holds (layouts, zero timers, deferred deletions) and paints the window
// once, synchronously.
void settle(QWidget& window)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    window.repaint();
    QApplication::processEvents();
}

class NoFolderPanels : public FolderGrantPlatform {
public:
    std::optional<QString> chooseFolder(const PanelRequest&) override { return std::nullopt; }
};

// Ten top folders, a tenth of the folders below them and the rest below those; ten sites in every
// folder; every folder expanded.
QByteArray catalogueJson(int siteCount)
{
    const int folderCount = std::max(10, siteCount / 10);
    const int top = 10;
    const int middle = std::max(1, folderCount / 10 - top);
    const int leaves = std::max(0, folderCount - top - middle);
    QList<SiteFolder> folders;
    auto addLevel = [&](int count, qsizetype parentsFrom, qsizetype parentsCount, int level) {
        const qsizetype from = folders.size();
        for (int i = 0; i < count; ++i) {
            SiteFolder folder;
            folder.name = QStringLiteral("Folder %1-%2").arg(level).arg(i);
            if (parentsCount > 0)
                folder.parentID = folders[parentsFrom + i % parentsCount].id;
            if (level == 0 && i % 3 == 0)
                folder.settings.risk = RiskLevel::production;
            folder.isExpanded = true;
            folders.append(folder);
        }
        return from;
    };
    const qsizetype topFrom = addLevel(top, 0, 0, 0);
    const qsizetype middleFrom = addLevel(middle, topFrom, top, 1);
    addLevel(leaves, middleFrom, middle, 2);
    QJsonArray folderArray;
    QJsonArray siteArray;
    for (const SiteFolder& folder : folders)
        folderArray.append(folder.toJson());
    for (int n = 0; n < siteCount; ++n) {
        Site site;
        site.parentID = folders[n % folders.size()].id;
        site.name = QStringLiteral("server-%1").arg(n);
        site.host = QStringLiteral("10.%1.%2.%3").arg(n / 65536).arg((n / 256) % 256).arg(n % 256);
        site.tags = {QStringLiteral("tag%1").arg(n % 17)};
        siteArray.append(site.toJson());
    }
    return QJsonDocument(
               QJsonObject{{QStringLiteral("folders"), folderArray}, {QStringLiteral("sites"), siteArray}})
        .toJson(QJsonDocument::Indented);
}

struct Figures {
    double build = 0;
    double type = 0;
    double clear = 0;
    double collapse = 0;
    double expand = 0;
    double select = 0;
    double change = 0;
    double storeChange = 0; // the store's own update and save, not the view's
};

// The application's sidebar over the catalogue.
Figures measureSidebar(SiteStore& store, AppState& state, int runs)
{
    Figures figures;
    std::vector<double> build, type, clear, collapse, expand, select, change, storeChange;
    const QUuid folderID = store.childFolders(std::nullopt).first().id;
    const QList<Site> sites = store.sites();
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        auto sidebar = std::make_unique<SitesSidebar>(state);
        sidebar->resize(260, 800);
        sidebar->show();
        settle(*sidebar);
        build.push_back(elapsedMs(start));

        start = Clock::now();
        sidebar->searchField()->setText(QStringLiteral("7"));
        settle(*sidebar);
        type.push_back(elapsedMs(start));

        start = Clock::now();
        sidebar->searchField()->clear();
        settle(*sidebar);
        clear.push_back(elapsedMs(start));

        SiteFolder folder = *store.folder(folderID);
        folder.isExpanded = false;
        store.update(folder);
        start = Clock::now();
        settle(*sidebar);
        collapse.push_back(elapsedMs(start));

        folder.isExpanded = true;
        store.update(folder);
        start = Clock::now();
        settle(*sidebar);
        expand.push_back(elapsedMs(start));

        const Site& picked = sites[(sites.size() / 2 + run * 37) % sites.size()];
        start = Clock::now();
        state.setSelectedSiteID(picked.id);
        state.setSelectedFolderID(std::nullopt);
        settle(*sidebar);
        select.push_back(elapsedMs(start));

        Site renamed = *store.site(picked.id);
        renamed.name = QStringLiteral("renamed-%1").arg(run);
        const auto storeStart = Clock::now();
        store.update(renamed);
        storeChange.push_back(elapsedMs(storeStart));
        start = Clock::now();
        settle(*sidebar);
        change.push_back(elapsedMs(start));

        state.setSelectedSiteID(std::nullopt);
        sidebar.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    figures.build = median(build);
    figures.type = median(type);
    figures.clear = median(clear);
    figures.collapse = median(collapse);
    figures.expand = median(expand);
    figures.select = median(select);
    figures.change = median(change);
    figures.storeChange = median(storeChange);
    return figures;
}

// The peer: the same nodes in a QStandardItemModel tree, filtered by a QSortFilterProxyModel on
// the name and host (recursive filtering, case-insensitive) and shown by a QTreeView.
class PeerTree {
public:
    static constexpr int searchRole = Qt::UserRole + 1;

    explicit PeerTree(const SiteStore& store)
    {
        const auto rows = store.flattenedTree(std::nullopt, 0, [](const Site&) { return true; });
        std::vector<QStandardItem*> parents;
        for (const auto& row : rows) {
            parents.resize(std::size_t(row.depth));
            QStandardItem* item = nullptr;
            if (const SiteFolder* folder = row.folder()) {
                item = new QStandardItem(folder->name);
                item->setData(QString(), searchRole);
                m_folderItems.insert(folder->id, item);
            } else {
                const Site* site = row.site();
                item = new QStandardItem(site->name);
                item->setData(site->name + QLatin1Char('\n') + site->host, searchRole);
                m_siteItems.insert(site->id, item);
            }
            item->setEditable(false);
            if (parents.empty())
                m_model.appendRow(item);
            else
                parents.back()->appendRow(item);
            if (row.folder())
                parents.push_back(item);
        }
        m_proxy.setSourceModel(&m_model);
        m_proxy.setRecursiveFilteringEnabled(true);
        m_proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        m_proxy.setFilterRole(searchRole);
        m_view.setModel(&m_proxy);
        m_view.setHeaderHidden(true);
        m_view.setUniformRowHeights(true);
        m_view.expandAll();
        m_view.resize(260, 800);
        m_view.show();
    }

    QTreeView& view() { return m_view; }
    void setFilter(const QString& text) { m_proxy.setFilterFixedString(text); }
    void setExpanded(const QUuid& folderID, bool expanded)
    {
        const QModelIndex index = m_proxy.mapFromSource(m_folderItems.value(folderID)->index());
        if (expanded)
            m_view.expand(index);
        else
            m_view.collapse(index);
    }
    void select(const QUuid& siteID)
    {
        const QModelIndex index = m_proxy.mapFromSource(m_siteItems.value(siteID)->index());
        m_view.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    void rename(const QUuid& siteID, const QString& name)
    {
        QStandardItem* item = m_siteItems.value(siteID);
        item->setText(name);
        item->setData(name + QLatin1Char('\n') +
                          item->data(searchRole).toString().section(QLatin1Char('\n'), 1),
                      searchRole);
    }

private:
    QStandardItemModel m_model;
    QSortFilterProxyModel m_proxy;
    QTreeView m_view;
    QHash<QUuid, QStandardItem*> m_folderItems;
    QHash<QUuid, QStandardItem*> m_siteItems;
};

Figures measurePeer(const SiteStore& store, int runs)
{
    Figures figures;
    std::vector<double> build, type, clear, collapse, expand, select, change;
    const QUuid folderID = store.childFolders(std::nullopt).first().id;
    const QList<Site> sites = store.sites();
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        auto peer = std::make_unique<PeerTree>(store);
        settle(peer->view());
        build.push_back(elapsedMs(start));

        start = Clock::now();
        peer->setFilter(QStringLiteral("7"));
        settle(peer->view());
        type.push_back(elapsedMs(start));

        start = Clock::now();
        peer->setFilter(QString());
        settle(peer->view());
        clear.push_back(elapsedMs(start));

        start = Clock::now();
        peer->setExpanded(folderID, false);
        settle(peer->view());
        collapse.push_back(elapsedMs(start));

        start = Clock::now();
        peer->setExpanded(folderID, true);
        settle(peer->view());
        expand.push_back(elapsedMs(start));

        const Site& picked = sites[(sites.size() / 2 + run * 37) % sites.size()];
        start = Clock::now();
        peer->select(picked.id);
        settle(peer->view());
        select.push_back(elapsedMs(start));

        start = Clock::now();
        peer->rename(picked.id, QStringLiteral("renamed-%1").arg(run));
        settle(peer->view());
        change.push_back(elapsedMs(start));

        peer.reset();
        QApplication::processEvents();
    }
    figures.build = median(build);
    figures.type = median(type);
    figures.clear = median(clear);
    figures.collapse = median(collapse);
    figures.expand = median(expand);
    figures.select = median(select);
    figures.change = median(change);
    return figures;
}

} // namespace sidebarbench

int main(int argc, char** argv)
{
    using namespace sidebarbench;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TavikBench"));
    QApplication::setApplicationName(QStringLiteral("TavikBench"));
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());

    QList<int> sizes{1000, 4000, 10000};
    int runs = 5;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& size : arguments[i + 1].split(QLatin1Char(',')))
                sizes.append(size.toInt());
        } else if (arguments[i] == QLatin1String("--runs")) {
            runs = std::max(1, arguments[i + 1].toInt());
        }
    }

    double worstAtLargest = -1;
    for (const int size : sizes) {
        const QString path = folder.filePath(QStringLiteral("sites-%1.json").arg(size));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(catalogueJson(size)) < 0)
                return 1;
        }
        auto vault = std::make_shared<MemoryPasswordVault>();
        auto store = std::make_shared<SiteStore>(vault, path);
        const qsizetype rows = store->flattenedTree(std::nullopt, 0, [](const Site&) { return true; }).size();
        NoFolderPanels panels;
        AppStateEnvironment environment;
        environment.sessions.sshConfigPath = folder.filePath(QStringLiteral("no-ssh-config"));
        environment.sessions.localRootPath = [&folder] { return folder.path(); };
        environment.sessions.loginName = QStringLiteral("bench");
        environment.sessions.scanSerialDevices = [] { return QList<SerialDeviceInfo>{}; };
        environment.manifestFilePath = folder.filePath(QStringLiteral("manifests.json"));
        environment.memoFilePath = folder.filePath(QStringLiteral("memos.json"));
        environment.fileZillaPath = folder.filePath(QStringLiteral("sitemanager.xml"));
        environment.folderGrants = &panels;
        AppState state(store, environment);

        const QString loadBefore = loadAverage();
        const Figures ours = measureSidebar(*store, state, runs);
        const Figures peer = measurePeer(*store, runs);
        std::printf(
            "sidebar, %d sites in %lld folders (%lld rows), median of %d runs, load average %s before, "
            "%s after\n",
            size, static_cast<long long>(store->folders().size()), static_cast<long long>(rows), runs,
            qPrintable(loadBefore), qPrintable(loadAverage()));
        std::printf("  %-22s %10s %10s %8s\n", "operation", "Tavik ms", "peer ms", "ratio");
        double worst = 0;
        const auto line = [&](const char* what, double mine, double theirs) {
            worst = std::max(worst, mine);
            std::printf("  %-22s %10.2f %10.2f %8.2f%s\n", what, mine, theirs,
                        theirs > 0 ? mine / theirs : 0.0,
                        theirs > 0 && mine > 2 * theirs ? "   ABOVE 2x" : "");
        };
        line("build", ours.build, peer.build);
        line("type a search letter", ours.type, peer.type);
        line("clear the search", ours.clear, peer.clear);
        line("collapse a folder", ours.collapse, peer.collapse);
        line("expand a folder", ours.expand, peer.expand);
        line("select a row", ours.select, peer.select);
        line("catalogue change", ours.change, peer.change);
        std::printf("  (the store's own update and file save before each catalogue change: %.2f ms)\n",
                    ours.storeChange);
        std::printf("  worst: %.2f ms%s\n", worst, worst < 50 ? "" : "   ABOVE 50 ms");
        if (size == 10000)
            worstAtLargest = worst;
        std::fflush(stdout);
    }
    if (worstAtLargest < 0)
        std::printf("worst ms at 10000 sites: not measured\n");
    else
        std::printf("worst ms at 10000 sites: %.2f\n", worstAtLargest);
    return 0;
}
