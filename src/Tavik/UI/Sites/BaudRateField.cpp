/*
 * Edits a serial rate through a menu of presets and a free text field, both tied to one binding.
 * The binding holds the rate: a menu choice or a committed text is written to it, then refresh
 * reads it back into the widgets. Typed text is committed on Return or when the field loses the
 * focus for good, and text that gives no rate leaves the binding as it was. While the field has
 * the focus, refresh doesn't touch its text.
 */
#include "Tavik/UI/Sites/BaudRateField.h"

#include "Tavik/Transport/Serial/SerialBaud.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/WheelPassThrough.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>

#include <algorithm>

namespace tavik {

std::optional<qint64> BaudRateField::parseCustom(const QString& text)
{
    // Characters, not UTF-16 units: a digit beyond the first plane is one numeric character that
    // makes the text unusable, not two halves to drop.
    QList<char32_t> kept;
    // Separators and letters are dropped, so "115,200 bps" is read as 115200.
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Number_DecimalDigit || category == QChar::Number_Letter ||
            category == QChar::Number_Other)
            kept.append(c);
    }
    if (kept.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char32_t c : kept) {
        // Other numeric characters were kept above so that they fail here: "96½" gives no rate
        // instead of passing as 96.
        if (c < U'0' || c > U'9')
            return std::nullopt;
        const int digit = int(c - U'0');
        // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a next digit 7 just reaches the qint64 maximum, and 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // Turns away "0" and "000", which also keeps a typed rate from equalling customTag.
    if (value < 1)
        return std::nullopt;
    return value;
}

qint64 BaudRateField::pickerValue(qint64 rate)
{
    const auto& presets = SerialBaud::presets();
    return std::find(presets.begin(), presets.end(), rate) != presets.end() ? rate : customTag;
}

QString BaudRateField::display(qint64 rate)
{
    return QLocale().toString(rate);
}

BaudRateField::BaudRateField(Binding<qint64> rate, QWidget* parent) : QWidget(parent), m_rate(std::move(rate))
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    m_picker = new QComboBox(this);
    m_picker->setFixedWidth(140);
    WheelPassThrough::install(m_picker);
    // The rate travels as item data, since the visible text is grouped by locale and isn't parsed
    // back.
    for (const int preset : SerialBaud::presets())
        m_picker->addItem(display(preset), qint64(preset));
    m_picker->insertSeparator(m_picker->count());
    m_picker->addItem(SiteViewStyle::text("직접 입력…"), customTag);
    line->addWidget(m_picker);

    m_custom = new QLineEdit(this);
    m_custom->setPlaceholderText(QStringLiteral("bps"));
    m_custom->setFont(SiteViewStyle::font(13, QFont::Normal, true));
    m_custom->setFixedWidth(110);
    m_custom->installEventFilter(this);
    line->addWidget(m_custom);
    line->addWidget(SiteViewStyle::label(QStringLiteral("bps"), 10, SiteViewStyle::Tone::secondary));

    // activated fires on the user's choice alone, even of the item already shown, so the custom
    // item can be picked again to return to the field.
    connect(m_picker, &QComboBox::activated, this, &BaudRateField::choose);
    connect(m_custom, &QLineEdit::returnPressed, this, &BaudRateField::commitCustom);
    m_custom->setText(QString::number(m_rate.get()));
    refresh();
}

BaudRateField::~BaudRateField()
{
    // Losing the focus while going away commits nothing.
    m_custom->removeEventFilter(this);
    // The child widgets are deleted by the base destructor, when this class's members are already
    // gone, so nothing of theirs may still call in here.
    m_custom->disconnect(this);
}

void BaudRateField::choose(int index)
{
    const qint64 tag = m_picker->itemData(index).toLongLong();
    if (tag != customTag) {
        m_rate.set(tag);
        refresh();
        return;
    }
    // "직접 입력…" keeps the rate and hands the keyboard to the custom field.
    m_custom->setText(QString::number(m_rate.get()));
    // Must come before the focus moves. The rate is unchanged, so if it is a preset the menu goes
    // back to that preset until another rate is committed.
    refresh();
    m_custom->setFocus(Qt::OtherFocusReason);
}

void BaudRateField::commitCustom()
{
    const auto value = parseCustom(m_custom->text());
    if (value)
        m_rate.set(*value);
    // Written here because refresh skips a focused field, as it is after Return. Accepted text
    // takes its plain form, "115,200" becoming 115200, and refused text gives way to the current
    // rate.
    m_custom->setText(QString::number(m_rate.get()));
    refresh();
}

void BaudRateField::refresh()
{
    const qint64 rate = m_rate.get();
    // Keeps the menu's own signals quiet while its index follows the rate. A rate outside the
    // presets looks up customTag and so lands on the custom item.
    const QSignalBlocker block(m_picker);
    m_picker->setCurrentIndex(m_picker->findData(pickerValue(rate)));
    if (!m_custom->hasFocus())
        m_custom->setText(QString::number(rate));
}

bool BaudRateField::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the field commits; its own menu (Paste replaces the selection) and another window
    // take the keyboard only for a while, and leave the text, its selection and the rate alone.
    if (watched == m_custom && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            commitCustom();
    }
    // The event is passed on, not consumed, so the line edit still handles its own loss of focus.
    return QWidget::eventFilter(watched, event);
}

void BaudRateField::showEvent(QShowEvent* event)
{
    // The rate may have changed while the widget was hidden, so the text is read afresh unless the
    // user is typing in it.
    if (!m_custom->hasFocus())
        m_custom->setText(QString::number(m_rate.get()));
    QWidget::showEvent(event);
}

} // namespace tavik
