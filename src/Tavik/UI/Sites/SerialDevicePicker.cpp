/*
 * Lets the user choose a serial device by identity and shows how the choice matches the devices
 * plugged in now. rescan() fills m_scanned and calls refresh(), which derives m_devices and from
 * it the rows, the chosen row and the caption. A pick runs through choose(), a typed path through
 * choosePath(); a new choice is written to the binding, refreshed and then announced with
 * selectionChanged(), while a placeholder or a rejected path only refreshes. The static functions
 * hold the wording and the matching and need no widget.
 */
#include "Tavik/UI/Sites/SerialDevicePicker.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Transport/Serial/SerialDeviceScanner.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/WheelPassThrough.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavik {

namespace {

QString devicePathName(const QString& path)
{
    // /dev/ttyUSB0 gives ttyUSB0; a path without a slash comes back whole.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

QString SerialDevicePicker::label(const SerialDeviceInfo& device)
{
    const QString tail = devicePathName(device.path);
    if (device.name && !device.name->isEmpty())
        return *device.name + QStringLiteral(" — ") + tail;
    return tail;
}

std::optional<SerialDeviceResolver::Resolution>
SerialDevicePicker::resolution(const std::optional<SerialDeviceIdentity>& selection,
                               const QList<SerialDeviceInfo>& devices)
{
    if (!selection)
        return std::nullopt;
    return SerialDeviceResolver::resolve(*selection, devices);
}

QString SerialDevicePicker::selectedTag(const std::optional<SerialDeviceIdentity>& selection,
                                        const QList<SerialDeviceInfo>& devices)
{
    const auto resolved = resolution(selection, devices);
    if (!resolved)
        return QString();
    if (resolved->type() == SerialDeviceResolver::Resolution::Case::found)
        return resolved->device().path;
    // Covers both missing and ambiguous. entries() adds a row with this tag only for a missing
    // device, so an ambiguous one finds no row.
    return missingTag;
}

QList<SerialDevicePicker::Entry>
SerialDevicePicker::entries(const std::optional<SerialDeviceIdentity>& selection,
                            const QList<SerialDeviceInfo>& devices)
{
    // At most one row comes before the devices: a prompt when nothing is chosen, or the absent
    // device. The prompt's empty tag is what selectedTag() returns for no selection, so it shows
    // as chosen.
    QList<Entry> out;
    if (!selection) {
        out.append({devices.isEmpty() ? SiteViewStyle::text("꽂힌 장치가 없습니다")
                                      : SiteViewStyle::text("고르십시오"),
                    QString()});
    } else if (resolution(selection, devices)->type() == SerialDeviceResolver::Resolution::Case::missing) {
        const QString name = selection->name ? *selection->name : devicePathName(selection->lastPath);
        out.append({SiteViewStyle::text("%1 — 지금 없음").arg(name), missingTag});
    }
    for (const auto& device : devices)
        out.append({label(device), device.path});
    out.append({SiteViewStyle::text("경로 직접 입력…"), typedPathTag});
    return out;
}

QString SerialDevicePicker::caption(const std::optional<SerialDeviceIdentity>& selection,
                                    const QList<SerialDeviceInfo>& devices)
{
    using Case = SerialDeviceResolver::Resolution::Case;
    const auto resolved = resolution(selection, devices);
    if (!resolved)
        return SiteViewStyle::text("USB로 꽂은 보드나 어댑터를 고릅니다. 경로가 아니라 장치를 기억합니다.");
    switch (resolved->type()) {
    case Case::found: {
        const auto& device = resolved->device();
        // The test order matters: a serial number settles it, without one a missing vendor ID
        // means the path alone, and what is left is known by kind.
        if (device.serialNumber && !device.serialNumber->isEmpty())
            return SiteViewStyle::text("일련번호 %1 로 기억합니다 — 다른 자리에 꽂아도 이 장치를 찾습니다.")
                .arg(*device.serialNumber);
        if (!device.vendorID)
            return SiteViewStyle::text("USB 정보가 없어 경로로 기억합니다.");
        return SiteViewStyle::text("이 칩에는 일련번호가 없어 종류로 기억합니다. 같은 종류가 둘이면 마지막 "
                                   "자리(%1)로 고릅니다.")
            .arg(devicePathName(device.path));
    }
    case Case::ambiguous:
        return SiteViewStyle::text("같은 종류의 장치가 여러 개입니다. 붙을 것을 다시 고르십시오.");
    case Case::missing:
        break;
    }
    return SiteViewStyle::text("지금 꽂혀 있지 않습니다. 마지막 자리는 %1 입니다.").arg(selection->lastPath);
}

SerialDevicePicker::SerialDevicePicker(Binding<std::optional<SerialDeviceIdentity>> selection, Scan scan,
                                       QWidget* parent)
    : QWidget(parent), m_selection(std::move(selection)), m_scan(std::move(scan))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    m_picker = new QComboBox(this);
    m_picker->setMaximumWidth(320);
    WheelPassThrough::install(m_picker);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    line->addWidget(m_picker, 0, Qt::AlignLeft);
    m_rescan = new QToolButton(this);
    m_rescan->setAutoRaise(true);
    m_rescan->setIcon(SystemSymbol::icon(QStringLiteral("arrow.clockwise")));
    const int size = int(Typography::shared().fontSize(9) + 0.5);
    m_rescan->setIconSize(QSize(size, size));
    m_rescan->setToolTip(SiteViewStyle::text("꽂힌 장치를 다시 훑는다"));
    line->addWidget(m_rescan);
    line->addStretch(1);
    column->addLayout(line);
    m_pathField = new QLineEdit(this);
    m_pathField->setMaximumWidth(320);
    m_pathField->setPlaceholderText(QStringLiteral("/dev/ttyS0"));
    m_pathField->setVisible(false);
    column->addWidget(m_pathField);
    m_caption = SiteViewStyle::label(QString(), 10, SiteViewStyle::Tone::tertiary);
    m_caption->setWordWrap(true);
    column->addWidget(m_caption);

    connect(m_rescan, &QToolButton::clicked, this, &SerialDevicePicker::rescan);
    // activated comes only from a user's pick, so filling the list in refresh() cannot lead back
    // into choose().
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { choose(m_picker->itemData(index).toString()); });
    connect(m_pathField, &QLineEdit::editingFinished, this, [this] {
        // choosePath() hides the field, and losing the focus that way can emit editingFinished
        // again; the test drops that second call.
        if (m_pathField->isVisible())
            choosePath(m_pathField->text());
    });
    refresh();
}

void SerialDevicePicker::showEvent(QShowEvent* event)
{
    // Each show scans again, so devices plugged in while the picker was hidden are listed.
    rescan();
    QWidget::showEvent(event);
}

void SerialDevicePicker::rescan()
{
    m_scanned = m_scan ? m_scan() : QList<SerialDeviceInfo>{};
    refresh();
}

void SerialDevicePicker::choose(const QString& tag)
{
    if (tag == typedPathTag) {
        // The selection stays as it is; the field only opens with the last path filled in, and
        // refresh() moves the list back from this row to the current choice.
        const auto selection = m_selection.get();
        m_pathField->setText(selection ? selection->lastPath : QString());
        m_pathField->setVisible(true);
        m_pathField->setFocus();
        refresh();
        return;
    }
    for (const auto& device : m_devices) {
        if (device.path != tag)
            continue;
        SerialDeviceIdentity identity;
        identity.vendorID = device.vendorID;
        identity.productID = device.productID;
        identity.serialNumber = device.serialNumber;
        identity.name = device.name;
        identity.lastPath = device.path;
        identity.interfaceNumber = device.interfaceNumber;
        m_selection.set(identity);
        // refresh() replaces m_devices, the list this loop walks, so device must not be used after
        // it and the return has to stay.
        refresh();
        emit selectionChanged();
        return;
    }
    // Placeholders and the absent device change nothing.
    refresh();
}

void SerialDevicePicker::choosePath(const QString& text)
{
    m_pathField->setVisible(false);
    const QString path = text.trimmed();
    // Anything but an absolute path, empty text included, leaves the former selection.
    if (!path.startsWith(QLatin1Char('/'))) {
        refresh();
        return;
    }
    // A typed path that a scanned device has goes through choose(), which stores its USB fields
    // too, not just the path.
    for (const auto& device : m_scanned) {
        if (device.path == path) {
            choose(path);
            return;
        }
    }
    SerialDeviceIdentity identity;
    identity.lastPath = path;
    m_selection.set(identity);
    refresh();
    emit selectionChanged();
}

void SerialDevicePicker::refresh()
{
    const auto selection = m_selection.get();
    // Derived from the untouched scan each time, so whatever an earlier selection added does not
    // pile up.
    m_devices = SerialDeviceScanner::withTypedPath(m_scanned, selection);
    // Clearing and filling move the current index, which would otherwise send change signals to
    // anyone connected.
    const QSignalBlocker block(m_picker);
    m_picker->clear();
    // Rows, chosen tag and caption are all worked out from the same selection and m_devices, so
    // they describe the same state.
    for (const auto& entry : entries(selection, m_devices))
        m_picker->addItem(entry.text, entry.tag);
    // An ambiguous device matches no entry, so nothing shows as chosen.
    m_picker->setCurrentIndex(m_picker->findData(selectedTag(selection, m_devices)));
    m_caption->setText(caption(selection, m_devices));
}

} // namespace tavik
