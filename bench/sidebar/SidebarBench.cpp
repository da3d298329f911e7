// The catalogue sidebar on large catalogues (1,000, 4,000 and 10,000 sites in nested folders, every
// folder expanded): build, type a search letter, clear the search, collapse and expand a folder,
// select another row and a catalogue change, each in ms, next to a plain QTreeView over a
// QSortFilterProxyModel holding the same nodes, measured in the same run. Offscreen.
//
//   bench_sidebar [--sizes 1000,4000,10000] [--runs 5] [--peer no]
//
// Every figure is the median of the runs and includes the event processing and the painting that
// the operation asked for (the offscreen window paints like a shown one). The rows selected and
// renamed lie near the top, on screen in both. The first selection (when the sidebar's card
// appears) is printed apart. A catalogue change is made on the store first (its file save is the
// store's cost, the same for both, and printed apart); the figure is what the view then takes.
//
// Then the tag bar at 10,000 sites carrying 2,000 tags: a font step and a tag-chip click, each until
// painted, next to a plain row of as many checkable tool buttons in a scroll area whose buttons take
// the row's new font.
#include "Support/BenchAppEnvironment.h"
#include "Support/NoFolderPanels.h"
#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/SitesSidebar.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QScrollArea>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>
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

// Runs what the event loop holds (layouts, zero timers, deferred deletions) and paints what the
// operation left to be painted, as the window would show it.
void settle(QWidget&)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Counts the paint events, to show that every operation painted something.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Ten top folders, a tenth of the folders below them and the rest below those; ten sites in every
// folder; every folder expanded.
QByteArray catalogueJson(int siteCount, int tagCount = 17)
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
        site.tags = {QStringLiteral("tag%1").arg(n % tagCount)};
        siteArray.append(site.toJson());
    }
    return QJsonDocument(
               QJsonObject{{QStringLiteral("folders"), folderArray}, {QStringLiteral("sites"), siteArray}})
        .toJson(QJsonDocument::Indented);
}

// The first sites in display order: on screen when the list is at its top.
QList<QUuid> sitesNearTheTop(const SiteStore& store)
{
    QList<QUuid> out;
    for (const auto& row : store.flattenedTree(std::nullopt, 0, [](const Site&) { return true; })) {
        if (const Site* site = row.site())
            out.append(site->id);
        if (out.size() == 8)
            break;
    }
    return out;
}

struct Figures {
    double build = 0;
    double type = 0;
    double clear = 0;
    double collapse = 0;
    double expand = 0;
    double select = 0;      // from one selected row to another
    double firstSelect = 0; // the first selection, with the card appearing (the peer has none)
    double change = 0;
    double storeChange = 0; // the store's own update and save, not the view's
    int unpainted = 0;      // operations after which nothing was painted
};

// The samples of one side: each operation's time, with the event processing and painting after it.
class Samples {
public:
    Samples() { qApp->installEventFilter(&m_counter); }
    ~Samples() { qApp->removeEventFilter(&m_counter); }

    // Runs the work, then the event loop; records the time from before the work.
    void time(std::vector<double>& into, const std::function<void()>& work, QWidget& window)
    {
        m_counter.paints = 0;
        const auto start = Clock::now();
        work();
        settle(window);
        into.push_back(elapsedMs(start));
        if (m_counter.paints == 0)
            ++m_unpainted;
    }
    int unpainted() const { return m_unpainted; }

    std::vector<double> build, type, clear, collapse, expand, firstSelect, select, change, storeChange;

    Figures figures() const
    {
        Figures figures;
        figures.build = median(build);
        figures.type = median(type);
        figures.clear = median(clear);
        figures.collapse = median(collapse);
        figures.expand = median(expand);
        figures.select = median(select);
        figures.firstSelect = median(firstSelect);
        figures.change = median(change);
        figures.storeChange = median(storeChange);
        figures.unpainted = m_unpainted;
        return figures;
    }

private:
    PaintCounter m_counter;
    int m_unpainted = 0;
};

// The application's sidebar over the catalogue. A catalogue change is made on the store outside
// the timed part (it reaches the sidebar a turn later, in the event loop).
Figures measureSidebar(SiteStore& store, AppState& state, int runs)
{
    Samples samples;
    const QUuid folderID = store.childFolders(std::nullopt).first().id;
    const QList<QUuid> sites = sitesNearTheTop(store);
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<SitesSidebar> sidebar;
        QWidget placeholder;
        samples.time(
            samples.build,
            [&] {
                sidebar = std::make_unique<SitesSidebar>(state);
                sidebar->resize(260, 800);
                sidebar->show();
            },
            placeholder);
        samples.time(
            samples.type, [&] { sidebar->searchField()->setText(QStringLiteral("7")); }, *sidebar);
        samples.time(
            samples.clear, [&] { sidebar->searchField()->clear(); }, *sidebar);

        SiteFolder folder = *store.folder(folderID);
        folder.isExpanded = false;
        store.update(folder);
        samples.time(
            samples.collapse, [] {}, *sidebar);
        folder.isExpanded = true;
        store.update(folder);
        samples.time(
            samples.expand, [] {}, *sidebar);

        const QUuid first = sites[(run + 1) % sites.size()];
        const QUuid picked = sites[run % sites.size()];
        for (const auto& [into, id] :
             {std::pair{&samples.firstSelect, first}, std::pair{&samples.select, picked}})
            samples.time(
                *into,
                [&, id = id] {
                    state.setSelectedSiteID(id);
                    state.setSelectedFolderID(std::nullopt);
                },
                *sidebar);

        Site renamed = *store.site(picked);
        renamed.name = QStringLiteral("sidebar-renamed-%1").arg(run);
        const auto storeStart = Clock::now();
        store.update(renamed);
        samples.storeChange.push_back(elapsedMs(storeStart));
        samples.time(
            samples.change, [] {}, *sidebar);

        state.setSelectedSiteID(std::nullopt);
        sidebar.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    return samples.figures();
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
    Samples samples;
    const QUuid folderID = store.childFolders(std::nullopt).first().id;
    const QList<QUuid> sites = sitesNearTheTop(store);
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<PeerTree> peer;
        QWidget placeholder;
        samples.time(
            samples.build, [&] { peer = std::make_unique<PeerTree>(store); }, placeholder);
        QWidget& view = peer->view();
        samples.time(
            samples.type, [&] { peer->setFilter(QStringLiteral("7")); }, view);
        samples.time(
            samples.clear, [&] { peer->setFilter(QString()); }, view);
        // Filtering drops the tree view's expansion of the rows it took out; the catalogue keeps
        // it. Expanded again outside the figures, so the next operations meet the same tree.
        peer->view().expandAll();
        settle(view);
        samples.time(
            samples.collapse, [&] { peer->setExpanded(folderID, false); }, view);
        samples.time(
            samples.expand, [&] { peer->setExpanded(folderID, true); }, view);
        const QUuid picked = sites[run % sites.size()];
        samples.time(
            samples.firstSelect, [&] { peer->select(sites[(run + 1) % sites.size()]); }, view);
        samples.time(
            samples.select, [&] { peer->select(picked); }, view);
        samples.time(
            samples.change, [&] { peer->rename(picked, QStringLiteral("peer-renamed-%1").arg(run)); }, view);
        peer.reset();
        QApplication::processEvents();
    }
    return samples.figures();
}

struct TagBarFigures {
    double fontStep = 0;
    double click = 0;
};

// The sidebar's tag bar: font steps up and back, and clicks on chips along the bar.
TagBarFigures measureTagBar(AppState& state, int runs)
{
    Samples samples;
    SitesSidebar sidebar(state);
    sidebar.resize(260, 800);
    sidebar.show();
    settle(sidebar);
    const QList<QToolButton*> chips = sidebar.tagChips();
    for (int run = 0; run < runs; ++run) {
        samples.time(
            samples.change, [&] { Typography::shared().setScale(run % 2 == 0 ? 1.1 : 1.0); }, sidebar);
        samples.time(
            samples.select, [&] { chips[(run * 397) % chips.size()]->click(); }, sidebar);
    }
    Typography::shared().setScale(1.0);
    settle(sidebar);
    const Figures figures = samples.figures();
    return TagBarFigures{figures.change, figures.select};
}

// The peer: as many plain checkable tool buttons in a row, one checked at a time, in a scroll area;
// a font step sets the row's font, which its buttons take.
TagBarFigures measureTagBarPeer(const QStringList& tags, int runs)
{
    Samples samples;
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    QList<QToolButton*> buttons;
    for (const QString& tag : tags) {
        auto* button = new QToolButton;
        button->setText(QLatin1Char('#') + tag);
        button->setCheckable(true);
        button->setAutoRaise(true);
        line->addWidget(button);
        buttons.append(button);
    }
    area.setWidget(row);
    area.resize(260, 40);
    area.show();
    settle(area);
    QToolButton* checked = nullptr;
    for (int run = 0; run < runs; ++run) {
        samples.time(
            samples.change,
            [&] {
                QFont font = row->font();
                font.setPointSizeF(run % 2 == 0 ? 9.0 : 8.25);
                row->setFont(font);
                area.setFixedHeight(row->sizeHint().height());
            },
            area);
        samples.time(
            samples.select,
            [&] {
                if (checked)
                    checked->setChecked(false);
                checked = buttons[(run * 397) % buttons.size()];
                checked->click();
            },
            area);
    }
    const Figures figures = samples.figures();
    return TagBarFigures{figures.change, figures.select};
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
    bool withPeer = true;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& size : arguments[i + 1].split(QLatin1Char(',')))
                sizes.append(size.toInt());
        } else if (arguments[i] == QLatin1String("--runs")) {
            runs = std::max(1, arguments[i + 1].toInt());
        } else if (arguments[i] == QLatin1String("--peer")) {
            withPeer = arguments[i + 1] != QLatin1String("no");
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
        peers::NoFolderPanels panels;
        const AppStateEnvironment environment = peers::benchAppEnvironment(folder, panels);
        AppState state(store, environment);

        const QString loadBefore = loadAverage();
        const Figures ours = measureSidebar(*store, state, runs);
        const Figures peer = withPeer ? measurePeer(*store, runs) : Figures{};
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
        line("select another row", ours.select, peer.select);
        line("catalogue change", ours.change, peer.change);
        std::printf(
            "  (the first selection, the card appearing, the peer showing none: %.2f ms, peer %.2f ms)\n",
            ours.firstSelect, peer.firstSelect);
        std::printf("  (the store's own update and file save before each catalogue change: %.2f ms)\n",
                    ours.storeChange);
        if (ours.unpainted + peer.unpainted > 0)
            std::printf("  operations that painted nothing: Tavik %d, peer %d\n", ours.unpainted,
                        peer.unpainted);
        std::printf("  worst: %.2f ms%s\n", worst, worst < 50 ? "" : "   ABOVE 50 ms");
        if (size == 10000)
            worstAtLargest = worst;
        std::fflush(stdout);
    }
    {
        const int siteCount = 10'000;
        const int tagCount = 2'000;
        const QString path = folder.filePath(QStringLiteral("sites-tags.json"));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(catalogueJson(siteCount, tagCount)) < 0)
                return 1;
        }
        auto store = std::make_shared<SiteStore>(std::make_shared<MemoryPasswordVault>(), path);
        peers::NoFolderPanels panels;
        const AppStateEnvironment environment = peers::benchAppEnvironment(folder, panels);
        AppState state(store, environment);
        const QString loadBefore = loadAverage();
        const TagBarFigures ours = measureTagBar(state, runs);
        const TagBarFigures peer = withPeer ? measureTagBarPeer(store->allTags(), runs) : TagBarFigures{};
        std::printf("tag bar, %d sites with %lld tags, median of %d runs, load average %s before, %s after\n",
                    siteCount, static_cast<long long>(store->allTags().size()), runs, qPrintable(loadBefore),
                    qPrintable(loadAverage()));
        std::printf("  %-22s %10s %10s %8s\n", "operation", "Tavik ms", "peer ms", "ratio");
        for (const auto& [what, mine, theirs] : {std::tuple{"font step", ours.fontStep, peer.fontStep},
                                                 std::tuple{"tag-chip click", ours.click, peer.click}})
            std::printf("  %-22s %10.2f %10.2f %8.2f%s\n", what, mine, theirs,
                        theirs > 0 ? mine / theirs : 0.0, mine <= 100 ? "" : "   ABOVE 100 ms");
        std::printf(
            "tag bar at %d sites with %d tags: font step %.2f ms, tag-chip click %.2f ms (goals <= 100)\n",
            siteCount, tagCount, ours.fontStep, ours.click);
        std::fflush(stdout);
    }
    if (worstAtLargest < 0)
        std::printf("worst ms at 10000 sites: not measured\n");
    else
        std::printf("worst ms at 10000 sites: %.2f\n", worstAtLargest);
    return 0;
}
