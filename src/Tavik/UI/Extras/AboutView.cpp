/*
 * Builds the about panel as one fixed column of labels, links and a support button, all set up in
 * the constructor. The version line is made in two steps: bundleInfo() gathers what the
 * application knows about itself, and version() turns that map into text, filling gaps with
 * defaults. Since this happens once, the application's version, build number property and window
 * icon have to be set before the panel is created.
 */
#include "Tavik/UI/Extras/AboutView.h"

#include "Tavik/UI/Extras/BuildNumber.h"
#include "Tavik/UI/Extras/LinkLabel.h"
#include "Tavik/UI/Extras/SupportButton.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace tavik {

namespace {

constexpr const char* makerName = "Tavik 만든 사람들";
constexpr const char* makerLine = "여러 서버를 돌보는 사람들을 위해 만들었습니다";
constexpr const char* homepage = "https://tavik.app";
constexpr const char* contact = "hello@tavik.app";
constexpr const char* rightsNotice = "© 2026 Tavik 만든 사람들";

// Only a value stored as a QString counts, with no conversion: a build number put in as the
// integer 42 gives the fallback. An empty string is text and is returned as it is.
QString text(const QVariantMap& info, const char* key, const char* fallback)
{
    const QVariant value = info.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString::fromLatin1(fallback);
}

QLabel* label(const QString& content, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Works on a copy, so the caller's font stays as it was. The font must be sized in points, as
// pointSizeF() gives -1 for one sized in pixels.
QFont sized(QFont font, double factor, QFont::Weight weight = QFont::Normal)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// Fades the label's text by lowering the alpha of its own palette's colour, so it suits light and
// dark backgrounds alike.
void secondary(QLabel* label, double alpha)
{
    QPalette palette = label->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(float(alpha));
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

QString AboutView::version(const QVariantMap& info)
{
    // Both values go into a single arg() call, which replaces the markers in one pass; a percent
    // sign and digit inside the version would not be taken for a marker.
    return QCoreApplication::translate("Tavik", "버전 %1 (%2)")
        .arg(text(info, shortVersionKey, "1.0.0"), text(info, buildNumberKey, "1"));
}

QVariantMap AboutView::bundleInfo()
{
    QVariantMap info;
    // An empty version is left out of the map, because text() would accept it and the line would
    // show a gap instead of 1.0.0.
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) {
        info.insert(QLatin1String(shortVersionKey), version);
    }
    // The property can be read only when an application object exists. Any valid value wins over
    // the build's own number, even one that is not text, which version() then shows as 1.
    if (const QVariant build = qApp ? qApp->property(buildNumberKey) : QVariant(); build.isValid()) {
        info.insert(QLatin1String(buildNumberKey), build);
    } else if (const QString number = BuildNumber::text(); !number.isEmpty()) {
        info.insert(QLatin1String(buildNumberKey), number);
    }
    return info;
}

AboutView::AboutView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AboutView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 24, 40, 28);
    column->setSpacing(6);
    // Holds the panel at the layout's size hint, so it grows with longer translations or larger
    // fonts and the user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    const QFont base = font();

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    // The fixed box keeps the column's shape even if the window icon is missing or has only
    // smaller pictures.
    icon->setFixedSize(96, 96);
    icon->setPixmap(QApplication::windowIcon().pixmap(96, 96));
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto* name = label(QStringLiteral("Tavik"), this);
    name->setFont(sized(base, 1.6, QFont::Bold));
    column->addWidget(name, 0, Qt::AlignHCenter);

    auto* versionLine = label(version(bundleInfo()), this);
    versionLine->setObjectName(QStringLiteral("version"));
    versionLine->setFont(sized(base, 0.85));
    secondary(versionLine, 0.6);
    column->addWidget(versionLine, 0, Qt::AlignHCenter);

    column->addSpacing(12);
    auto* tagline =
        label(QCoreApplication::translate("Tavik", "SFTP · 터미널 · 원격 제어를 한 창에서"), this);
    tagline->setFont(sized(base, 0.95));
    column->addWidget(tagline, 0, Qt::AlignHCenter);

    column->addSpacing(12);
    auto* credits = new QVBoxLayout;
    credits->setSpacing(2);
    auto* maker = label(QString::fromUtf8(makerName), this);
    maker->setFont(sized(base, 1.0, QFont::DemiBold));
    auto* makerSecond = label(QString::fromUtf8(makerLine), this);
    makerSecond->setFont(sized(base, 0.85));
    secondary(makerSecond, 0.6);
    credits->addWidget(maker, 0, Qt::AlignHCenter);
    credits->addWidget(makerSecond, 0, Qt::AlignHCenter);
    column->addLayout(credits);

    column->addSpacing(12);
    // The labels get the panel as their parent directly, so they can be placed before the grid
    // joins the column, which then takes ownership of it.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(5);
    const QFont callout = sized(base, 0.95);
    auto* homeLabel = new QLabel(QCoreApplication::translate("Tavik", "홈페이지"), this);
    auto* contactLabel = new QLabel(QCoreApplication::translate("Tavik", "문의"), this);
    for (QLabel* caption : {homeLabel, contactLabel}) {
        caption->setTextFormat(Qt::PlainText);
        caption->setFont(callout);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        secondary(caption, 0.6);
    }
    auto* homeLink = new LinkLabel(QString::fromLatin1(homepage), QUrl(QString::fromLatin1(homepage)), this);
    // Without the scheme the address would parse as a relative URL.
    auto* mailLink = new LinkLabel(QString::fromLatin1(contact),
                                   QUrl(QStringLiteral("mailto:") + QString::fromLatin1(contact)), this);
    for (LinkLabel* link : {homeLink, mailLink}) {
        // A copy for each link, so the underline does not reach the captions, which share the
        // callout font.
        QFont font = callout;
        font.setUnderline(true);
        link->setFont(font);
    }
    grid->addWidget(homeLabel, 0, 0);
    grid->addWidget(homeLink, 0, 1, Qt::AlignLeft);
    grid->addWidget(contactLabel, 1, 0);
    grid->addWidget(mailLink, 1, 1, Qt::AlignLeft);
    column->addLayout(grid);
    // addLayout() takes no alignment, so it is set once the grid is in the column; otherwise the
    // grid would stretch over the full width.
    column->setAlignment(grid, Qt::AlignHCenter);

    column->addSpacing(22);
    column->addWidget(new SupportButton(std::nullopt, std::nullopt, this), 0, Qt::AlignHCenter);

    column->addSpacing(16);
    auto* rights = label(QString::fromUtf8(rightsNotice), this);
    rights->setFont(sized(base, 0.75));
    secondary(rights, 0.4);
    column->addWidget(rights, 0, Qt::AlignHCenter);
}

void AboutView::keyPressEvent(QKeyEvent* event)
{
    // Escape with a modifier, like every other key, goes on to QWidget.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tavik
