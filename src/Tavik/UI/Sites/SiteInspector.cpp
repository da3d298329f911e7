/*
 * Shows an editing form for one site or folder over m_edits, a working copy that outlives the
 * widgets. load() fills it from edits the app state kept or else from the store, and
 * buildContent() makes the form from it. Store and font scale changes schedule a rebuild a turn
 * later, while an edit in a watched field only runs the refreshers. Hiding the form while its
 * target is still current hands the edits to the app state, and the next load() takes them back.
 */
#include "Tavik/UI/Sites/SiteInspector.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sites/SettingsMetrics.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Window/WindowAccessor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tavik {

namespace {

using Tone = SiteViewStyle::Tone;

} // namespace

SiteInspector::SiteInspector(AppState& state, Target target, QWidget* parent)
    : QWidget(parent), m_state(state), m_target(target)
{
    // The edits name their target because they are handed to the app state as one value and asked
    // for again by target.
    m_edits.target = m_target;
    setObjectName(QStringLiteral("inspector-") + m_target.id());
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);

    // Signals arriving in the same turn restart one timer and cost one rebuild.
    m_buildTimer.setSingleShot(true);
    m_buildTimer.setInterval(0);
    connect(&m_buildTimer, &QTimer::timeout, this, &SiteInspector::buildContent);
    // The header, the choice of sections and the inherited values follow the catalogue.
    connect(&m_state.store(), &SiteStore::foldersChanged, this, &SiteInspector::scheduleBuild);
    connect(&m_state.store(), &SiteStore::sitesChanged, this, &SiteInspector::scheduleBuild);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &SiteInspector::scheduleBuild);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &SiteInspector::applyLeastSize);

    // applyLeastSize() can configure the sheet only once m_sheetSize is set. load() comes last
    // because it builds the content into the layout made above.
    m_sheetSize = WindowAccessor::resizableSheet(this, leastWidth(), leastHeight);
    applyLeastSize();
    load();
}

SiteInspector::~SiteInspector()
{
    // Fields commit on losing focus; nothing may reach the drafts while they go.
    m_tearingDown = true;
    m_buildTimer.stop();
    m_edits.passwordDraft.fill(QChar(0));
    // Deleted here rather than by the base class, which would destroy the children after this
    // class's members are gone; a field losing focus could then still call in.
    delete m_content;
}

int SiteInspector::leastWidth()
{
    // Only the 350 follows the font scale here, 525 at a scale of 1.5; the label width is added as
    // SettingsMetrics gives it.
    return int(350 * Typography::shared().scale()) + SettingsMetrics::labelWidth();
}

void SiteInspector::applyLeastSize()
{
    const int width = leastWidth();
    setMinimumSize(width, leastHeight);
    if (!m_sheetSize)
        return;
    // The width was fixed when the sheet helper was made, so a new font scale has to replace its
    // setting as well as the minimum above.
    m_sheetSize->setConfigure(WindowAccessor::resizableSheetSetting(width, leastHeight));
    // Already in its window: the window follows now, not only at the sheet's next showing.
    if (m_sheetSize->isVisible() && window() != this)
        WindowAccessor::resizableSheetSetting(width, leastHeight)(window());
}

QSize SiteInspector::sizeHint() const
{
    // Asks for 70 points more than the least width at scale 1. The height does not grow with the
    // scale.
    return QSize(int(420 * Typography::shared().scale()) + SettingsMetrics::labelWidth(), 620);
}

// Escape anywhere in the inspector that nothing took for itself cancels it. An open drop-down is a
// window of its own: its Escape closes it and never reaches here.
void SiteInspector::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SiteInspector::hideEvent(QHideEvent* event)
{
    // Still the inspector's target: another sheet is taking this one's place, and the edits wait
    // for its return. Saving, cancelling and deleting clear the target first.
    if (!event->spontaneous() && m_loaded && m_state.inspectorTarget() == m_target) {
        m_state.keepInspectorEdits(m_edits);
    }
    // Cleared even when no edits were kept, so the next showing loads afresh. A minimised window
    // hides spontaneously and keeps its state.
    if (!event->spontaneous())
        m_loaded = false;
    QWidget::hideEvent(event);
}

// The constructor has already loaded, so the first showing skips load(); one after a real hide
// runs it.
void SiteInspector::showEvent(QShowEvent* event)
{
    // Coming back from a minimised window is not a new appearance, nor is a second show without a
    // hide between.
    if (!event->spontaneous() && !m_loaded)
        load();
    QWidget::showEvent(event);
}

void SiteInspector::load()
{
    // Set before the early returns, so a node missing from the store counts as loaded too.
    m_loaded = true;
    // Back from a sheet that took this one's place: the edits as they were left.
    if (auto edits = m_state.takeInspectorEdits(m_target)) {
        // Kept edits win over the store's values because they hold what was not saved yet.
        m_edits = std::move(*edits);
        buildContent();
        return;
    }
    if (m_target.kind == Target::Kind::site) {
        const auto site = m_state.store().site(m_target.nodeID);
        if (!site) {
            // With the node gone the form is still built, from edits that name only their target.
            buildContent();
            return;
        }
        m_edits.draft = site->settings;
        m_edits.name = site->name;
        m_edits.host = site->host;
        m_edits.serialDevice = site->serialDevice;
        // Tags are edited as one line: "web" and "prod" become "web prod".
        m_edits.tagText = site->tags.join(QLatin1Char(' '));
    } else {
        const auto folder = m_state.store().folder(m_target.nodeID);
        if (!folder) {
            buildContent();
            return;
        }
        m_edits.draft = folder->settings;
        m_edits.name = folder->name;
    }
    // An unset optional does not equal true, so the warning counts as acknowledged only where the
    // settings explicitly store a password.
    m_edits.passwordWarningAcknowledged = m_edits.draft.storesPassword == true;
    buildContent();
}

QList<SiteStore::SettingsLayer> SiteInspector::layers() const
{
    const SiteStore& store = m_state.store();
    if (m_target.kind == Target::Kind::site) {
        if (const auto site = store.site(m_target.nodeID))
            return store.layers(*site);
        // Without the node there are no layers, so the effective values below fall back to the
        // draft or the built-in default.
        return {};
    }
    if (const auto folder = store.folder(m_target.nodeID))
        return store.layers(*folder);
    return {};
}

bool SiteInspector::isSerialSite() const
{
    if (m_target.kind != Target::Kind::site)
        return false;
    const auto site = m_state.store().site(m_target.nodeID);
    return site && site->isSerial();
}

AuthMethod SiteInspector::effectiveAuth() const
{
    // The unsaved draft decides first, then the value inherited through the layers, then
    // automatic. Clearing the draft's choice thus brings back the inherited one without saving.
    if (m_edits.draft.auth)
        return *m_edits.draft.auth;
    if (const auto above = SiteStore::inherited(layers(), &InheritableSettings::auth))
        return above->value;
    return AuthMethod::automatic;
}

RiskLevel SiteInspector::effectiveRisk() const
{
    // Resolved in the same order as the authentication method, with development as the last
    // resort.
    if (m_edits.draft.risk)
        return *m_edits.draft.risk;
    if (const auto above = SiteStore::inherited(layers(), &InheritableSettings::risk))
        return above->value;
    return RiskLevel::development;
}

QString SiteInspector::title() const
{
    // Tested before the kind, since a serial console is a site as well and would otherwise get the
    // plain site title.
    if (isSerialSite())
        return SiteViewStyle::text("직렬 콘솔 설정");
    if (m_target.kind == Target::Kind::folder)
        return SiteViewStyle::text("폴더 설정");
    return SiteViewStyle::text("사이트 설정");
}

QString SiteInspector::breadcrumb() const
{
    QStringList names;
    for (const auto& layer : layers())
        names.append(layer.name);
    // Keeps the order of layers(): layers A and B read "A › B", and no layers give an empty
    // string.
    return names.join(QStringLiteral(" › "));
}

QStringList SiteInspector::sectionNames() const
{
    return m_sectionNames;
}

QLabel* SiteInspector::sectionTitle(const QString& text)
{
    return SiteViewStyle::label(text, 10, Tone::secondary, QFont::DemiBold);
}

QWidget* SiteInspector::row(const QString& title, Qt::Alignment alignment, QWidget* control)
{
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* label = new SettingsMetrics::Label(title);
    line->addWidget(label, 0, alignment);
    // The stretch of 1 gives the control the width the label leaves. The holder has no parent
    // until the caller puts it into a layout.
    line->addWidget(control, 1, alignment);
    return holder;
}

QLabel* SiteInspector::exampleCaption(const QString& example)
{
    auto* caption = SiteViewStyle::label(SiteViewStyle::text("예) %1").arg(example), 10, Tone::tertiary);
    caption->setContentsMargins(SettingsMetrics::controlInset(), 0, 0, 0);
    return caption;
}

void SiteInspector::scheduleBuild()
{
    if (!m_tearingDown)
        m_buildTimer.start();
}

void SiteInspector::watch(QWidget* row)
{
    // Other kinds of row are ignored. The refresher holds a bare pointer to the field, so
    // buildContent() has to empty m_refreshers when it discards the widgets.
    if (auto* inherited = qobject_cast<InheritedField*>(row)) {
        connect(inherited, &InheritedField::edited, this, &SiteInspector::edited);
        m_refreshers.append([inherited] { inherited->refresh(); });
    }
}

void SiteInspector::edited()
{
    if (m_tearingDown)
        return;
    // The fields are brought up to date before listeners hear of the edit. No rebuild happens
    // here, so the field being edited is not replaced under the cursor.
    refresh();
    emit draftChanged();
}

void SiteInspector::refresh()
{
    if (m_tearingDown)
        return;
    for (const auto& refresher : std::as_const(m_refreshers))
        refresher();
}

QWidget* SiteInspector::buildHeader()
{
    auto* header = new QWidget;
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(16, 11, 16, 11);
    line->setSpacing(8);
    const QString symbol = isSerialSite()                          ? QStringLiteral("cable.connector")
                           : m_target.kind == Target::Kind::folder ? QStringLiteral("folder.fill")
                                                                   : QStringLiteral("server.rack");
    auto* icon = new QLabel;
    // Adding 0.5 before the cut rounds to the nearest pixel: 16.25 gives 16 and 16.5 gives 17.
    const int size = int(Typography::shared().fontSize(13) + 0.5);
    icon->setPixmap(SystemSymbol::icon(symbol).pixmap(size, size));
    icon->setAccessibleName(symbol);
    line->addWidget(icon);
    auto* heading = SiteViewStyle::label(title(), 13, Tone::primary, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("title"));
    line->addWidget(heading);
    // Cut at the start when space is short, so the end of the path stays readable.
    auto* crumbs = SiteViewStyle::elidedLabel(breadcrumb(), Qt::ElideLeft, 10, Tone::tertiary);
    crumbs->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    crumbs->setObjectName(QStringLiteral("breadcrumb"));
    line->addWidget(crumbs, 1);
    return header;
}

void SiteInspector::buildContent()
{
    // This build already reads the present state, so a scheduled one would only repeat it.
    m_buildTimer.stop();
    if (m_tearingDown)
        return;
    // Read before the old scroll area is discarded; the first build has none and starts at 0.
    int scrollPosition = 0;
    if (m_scroll)
        scrollPosition = m_scroll->verticalScrollBar()->value();
    if (m_content) {
        // A button of the old content may be the one running this, so it goes a turn later;
        // until then it is no longer part of this inspector.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // The refreshers and the pointers below refer to the old content. They are reset before the
    // section builders run, which register the new fields.
    m_refreshers.clear();
    m_sectionNames.clear();
    m_methodBlock = nullptr;
    m_methodBlockAuth.reset();
    m_passwordField = nullptr;

    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(SiteViewStyle::divider());

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that came and went with the content's height would change the width left for the
    // fields.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* sections = new QWidget;
    auto* stack = new QVBoxLayout(sections);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(14);

    // Holds member functions rather than widgets, so the sections are built in the loop below, in
    // this order. The name becomes both the object name and the entry in m_sectionNames.
    QList<std::pair<QString, QWidget* (SiteInspector::*)()>> order;
    order.append({QStringLiteral("identity"), &SiteInspector::identity});
    order.append({QStringLiteral("appearance"), &SiteInspector::appearance});
    // A serial site gets no connection, safety or paths section. A folder gets these and serial,
    // because its settings can be inherited by either kind of site.
    if (isSerialSite()) {
        order.append({QStringLiteral("serial"), &SiteInspector::serial});
    } else if (m_target.kind == Target::Kind::site) {
        order.append({QStringLiteral("connection"), &SiteInspector::connection});
        order.append({QStringLiteral("safety"), &SiteInspector::safety});
        order.append({QStringLiteral("paths"), &SiteInspector::paths});
    } else {
        order.append({QStringLiteral("connection"), &SiteInspector::connection});
        order.append({QStringLiteral("serial"), &SiteInspector::serial});
        order.append({QStringLiteral("safety"), &SiteInspector::safety});
        order.append({QStringLiteral("paths"), &SiteInspector::paths});
    }
    for (qsizetype i = 0; i < order.size(); ++i) {
        // Dividers go between sections, not before the first: a folder's six sections get five.
        if (i > 0)
            stack->addWidget(SiteViewStyle::divider());
        QWidget* section = (this->*order[i].second)();
        section->setObjectName(order[i].first);
        stack->addWidget(section);
        m_sectionNames.append(order[i].first);
    }
    stack->addStretch(1);
    m_scroll->setWidget(sections);
    column->addWidget(m_scroll, 1);
    column->addWidget(SiteViewStyle::divider());
    column->addWidget(footer());
    m_outer->addWidget(m_content);
    // Runs once the sections have registered their fields, so each of those starts from the
    // current edits and inherited values.
    refresh();
    m_scroll->verticalScrollBar()->setValue(scrollPosition);
}

} // namespace tavik
