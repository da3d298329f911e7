/*
 * Fills a workspace without content with a backdrop, the artwork, a word of the day and an import
 * button. Changes of the day, the sites or the type scale lead to refresh(), which sets the
 * contents and what is hidden; relayout() then places the parts from top to bottom, and runs alone
 * on a resize. Both relayout() and paintEvent() take their figures from layout(), so the horizon
 * of the backdrop follows the artwork. The artwork is loaded or drawn once and shared by all
 * instances.
 */
#include "Tavik/UI/Window/EmptyWorkspace.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/BackslashGlyph.h"
#include "Tavik/App/Localized.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/DailyWord/DailyWordStore.h"
#include "Tavik/UI/Widgets/DayChange.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/TextLines.h"
#include "Tavik/UI/Window/EmptyArtwork.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavik {

EmptyWorkspace::EmptyWorkspace(AppState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("emptyWorkspace"));
    m_artwork = new PlainLabel(QString(), this);
    m_artwork->setAlignment(Qt::AlignCenter);
    m_artwork->setStyleSheet(QStringLiteral("color: white;"));

    m_word = new QWidget(this);
    auto* wordColumn = new QVBoxLayout(m_word);
    wordColumn->setContentsMargins(0, 0, 0, 0);
    wordColumn->setSpacing(6);
    m_wordText = new PlainLabel(QString(), m_word);
    m_wordText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_wordText->setWordWrap(true);
    m_wordText->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 92%);"));
    m_wordSource = new PlainLabel(QString(), m_word);
    m_wordSource->setAlignment(Qt::AlignHCenter);
    m_wordSource->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 55%);"));
    wordColumn->addWidget(m_wordText);
    wordColumn->addWidget(m_wordSource);
    auto* shadow = new QGraphicsDropShadowEffect(m_word);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 0);
    m_word->setGraphicsEffect(shadow);

    m_import = new QPushButton(SystemSymbol::icon(QStringLiteral("square.and.arrow.down")),
                               localized("~/.ssh/config에서 가져오기"), this);
    m_import->setDefault(true);
    connect(m_import, &QPushButton::clicked, this, &EmptyWorkspace::importHosts);

    // Has to exist before the refresh() below, which asks it for today's date.
    m_day = new DayChange(this);
    connect(m_day, &DayChange::dayChanged, this, &EmptyWorkspace::refresh);
    connect(&state.store(), &SiteStore::sitesChanged, this, &EmptyWorkspace::refresh);
    connect(&Typography::shared(), &Typography::scaleChanged, this, &EmptyWorkspace::refresh);
    refresh();
}

// The reserve is the height kept for what stands under the artwork, larger when the import button
// shows. For 1000 by 800 with sites, the side is min(704, 952) capped to 560, the inset (800 - 560
// - 48) / 2 = 96, and the horizon (347.2 + 96) / 800 = 0.554.
EmptyWorkspace::Layout EmptyWorkspace::layout(QSizeF area, bool hasSites)
{
    const double w = area.width();
    const double h = area.height();
    const double reserve = hasSites ? 48 : 88;
    double side = std::min(h - reserve - 48, w - 48);
    // A small area makes the side negative, so it is raised to 0 before the cap at 560, the size
    // the artwork is drawn at.
    side = std::min(std::max(side, 0.0), 560.0);
    const double topInset = std::max((h - side - reserve) * 0.5, 24.0);
    // The 0.62 is where the drawn artwork has its horizon. A height of zero would divide by zero
    // and takes 0.6 instead.
    double horizon = h > 0 ? (side * 0.62 + topInset) / h : 0.6;
    horizon = std::clamp(horizon, 0.06, 0.94);
    return {side, topInset, horizon};
}

const std::optional<QImage>& EmptyWorkspace::artwork()
{
    // Worked out on the first call and kept for the life of the program, so a picture file added
    // later is not picked up.
    static const std::optional<QImage> image = []() -> std::optional<QImage> {
        // A picture placed beside the program takes the place of the drawn one.
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/EmptyArtwork.png");
        if (QFileInfo::exists(path)) {
            QImage loaded(path);
            // A file that exists but cannot be read gives no artwork at all, and refresh() then
            // shows the name as text.
            if (loaded.isNull() || loaded.width() <= 0)
                return std::nullopt;
            return loaded;
        }
        // Drawn once at the largest side the layout gives it.
        return EmptyArtwork::draw(560);
    }();
    return image;
}

void EmptyWorkspace::importHosts()
{
    // The button is not touched here: when the import changes the sites, sitesChanged leads to
    // refresh(), which hides it once there are any.
    m_state.showBanner(m_state.importSSHConfig().sentence());
}

QFont EmptyWorkspace::wordFont()
{
    QFont text = Typography::shared().font(15);
    text.setStyleHint(QFont::Serif);
    text.setFamilies({QStringLiteral("serif")});
    text.setWeight(QFont::Medium);
    return BackslashGlyph::kept(text);
}

void EmptyWorkspace::refresh()
{
    const Typography& type = Typography::shared();
    if (!artwork()) {
        QFont name = type.font(36);
        name.setWeight(QFont::DemiBold);
        m_artwork->setFont(name);
        m_artwork->setText(QStringLiteral("Tavik"));
    }
    // Picked on every refresh, and refreshed when the day turns.
    const auto word = DailyWordStore::pick(DailyWordStore::shared().words(), m_day->today());
    m_word->setVisible(word.has_value());
    if (word) {
        m_wordText->setFont(wordFont());
        // The uncut text is kept because relayout() shortens it for the current width; cutting the
        // label's own text again would never bring words back when the window grows.
        m_fullWord = word->text;
        m_wordSource->setFont(type.font(10));
        m_wordSource->setText(word->source.value_or(QString()));
        m_wordSource->setVisible(word->source.has_value());
    }
    m_import->setVisible(m_state.store().sites().isEmpty());
    // Comes after the visibility and the fonts are set, since relayout() skips hidden parts and
    // measures with those fonts.
    relayout();
    update();
}

void EmptyWorkspace::relayout()
{
    const bool hasSites = !m_state.store().sites().isEmpty();
    const Layout geometry = layout(size(), hasSites);
    const int contentWidth = std::max(0, width() - 48);
    double y = geometry.topInset;
    if (const auto& image = artwork()) {
        const QSize side(int(geometry.side), int(geometry.side));
        m_artwork->setPixmap(
            QPixmap::fromImage(image->scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        m_artwork->setGeometry(int((width() - geometry.side) / 2), int(y), side.width(), side.height());
        y += geometry.side;
    } else {
        const int h = m_artwork->sizeHint().height();
        m_artwork->setGeometry(24, int(y), contentWidth, h);
        y += h;
    }
    // isHidden() tells only whether the part itself was hidden. isVisible() would also be false
    // while the window is not shown yet, and the first layout would leave the word out.
    if (!m_word->isHidden()) {
        y += 14;
        const int wordWidth = std::min(contentWidth, 620);
        // At most four lines of the text, the fourth ending in "…" when there is more.
        m_wordText->setText(shownWord(m_fullWord, m_wordText->font(), wordWidth, wordLines));
        const int lineHeight = QFontMetrics(m_wordText->font()).lineSpacing();
        const int textHeight = std::min(m_wordText->heightForWidth(wordWidth), lineHeight * wordLines);
        m_wordText->setMaximumHeight(textHeight);
        // The 6 is the spacing of the word column, counted only when there is a source line below
        // the text.
        const int h = textHeight + (!m_wordSource->isHidden() ? 6 + m_wordSource->sizeHint().height() : 0);
        m_word->setGeometry((width() - wordWidth) / 2, int(y), wordWidth, h);
        y += h;
    }
    if (!m_import->isHidden()) {
        y += 14 + 4;
        const QSize hint = m_import->sizeHint();
        m_import->setGeometry((width() - hint.width()) / 2, int(y), hint.width(), hint.height());
    }
}

QString EmptyWorkspace::shownWord(const QString& text, const QFont& font, int width, int lines)
{
    const QStringList laidOut = TextLines::laidOut(text, font, width);
    if (laidOut.size() <= lines)
        return text;
    // With 6 laid out lines and a limit of 4, the first 3 stay as they are and the other 3 are
    // joined into one string, which is elided to the width as the fourth.
    QStringList shown = laidOut.mid(0, lines - 1);
    // The last line shown ends where the width does, with the mark that more was left out.
    const QString rest = laidOut.mid(lines - 1).join(QString()).simplified();
    shown.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
    for (QString& line : shown)
        line = line.trimmed();
    // Explicit line breaks hold the lines where they were measured.
    return shown.join(u'\n');
}

void EmptyWorkspace::resizeEvent(QResizeEvent*)
{
    relayout();
}

void EmptyWorkspace::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Layout geometry = layout(size(), !m_state.store().sites().isEmpty());
    const double h = geometry.horizon;
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, skyHigh);
    // The sky turns to sea in a narrow band around the horizon: 0.554 gives stops at 0.514 and
    // 0.574. The bounds keep both inside the 0 to 1 that a gradient accepts.
    gradient.setColorAt(std::max(h - 0.04, 0.0), skyLow);
    gradient.setColorAt(std::min(h + 0.02, 1.0), seaHigh);
    gradient.setColorAt(1, seaDeep);
    painter.fillRect(rect(), gradient);
    if (const auto& image = artwork()) {
        // The glow: the artwork filling the area, heavily softened, at 55 % opacity.
        const QSize filled = image->size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        // Shrinking to a fortieth and stretching back with smoothing makes the blur. A square
        // picture in 1000 by 800 fills 1000 by 1000, shrinks to 25 by 25 and is drawn from y =
        // -100, centred. The floor of 1 keeps a tiny area from giving an empty image.
        const QImage small =
            image->scaled(std::max(1, filled.width() / 40), std::max(1, filled.height() / 40),
                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.setOpacity(0.55);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(
            QRect(QPoint((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled), small);
    }
}

} // namespace tavik
