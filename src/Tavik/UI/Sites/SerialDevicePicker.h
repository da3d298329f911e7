#pragma once

#include "Tavik/Core/Serial/SerialDeviceIdentity.h"
#include "Tavik/Transport/Serial/SerialDeviceInfo.h"
#include "Tavik/Transport/Serial/SerialDeviceResolver.h"
#include "Tavik/UI/Sites/Binding.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tavik {

// Chooses the USB serial device of a serial console. It remembers the device, not its path, and
// looks it up again among the plugged-in devices every time it is shown.
class SerialDevicePicker : public QWidget {
    Q_OBJECT
public:
    static inline const QString missingTag = QStringLiteral("__missing__");
    // The last entry: type the device's path by hand.
    static inline const QString typedPathTag = QStringLiteral("__path__");

    // One entry of the menu: its text and its tag.
    struct Entry {
        QString text;
        QString tag;
        bool operator==(const Entry&) const = default;
    };

    using Scan = std::function<QList<SerialDeviceInfo>()>;

    SerialDevicePicker(Binding<std::optional<SerialDeviceIdentity>> selection, Scan scan,
                       QWidget* parent = nullptr);

    // The last path component, after the device's name and " — " when it has one.
    static QString label(const SerialDeviceInfo& device);
    static std::optional<SerialDeviceResolver::Resolution>
    resolution(const std::optional<SerialDeviceIdentity>& selection, const QList<SerialDeviceInfo>& devices);
    static QString selectedTag(const std::optional<SerialDeviceIdentity>& selection,
                               const QList<SerialDeviceInfo>& devices);
    static QList<Entry> entries(const std::optional<SerialDeviceIdentity>& selection,
                                const QList<SerialDeviceInfo>& devices);
    static QString caption(const std::optional<SerialDeviceIdentity>& selection,
                           const QList<SerialDeviceInfo>& devices);

    const QList<SerialDeviceInfo>& devices() const { return m_devices; }
    QComboBox* picker() const { return m_picker; }
    QLabel* captionLabel() const { return m_caption; }
    QToolButton* rescanButton() const { return m_rescan; }
    // The field for a typed path; shown after "경로 직접 입력…".
    QLineEdit* pathField() const { return m_pathField; }

    void rescan();
    // Picks the entry with this tag, as a choice in the menu does.
    void choose(const QString& tag);
    // Remembers a typed path: the listed device at that path, else the path alone. A path that
    // is not absolute changes nothing.
    void choosePath(const QString& text);
    void refresh();

signals:
    void selectionChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Binding<std::optional<SerialDeviceIdentity>> m_selection;
    Scan m_scan;
    QList<SerialDeviceInfo> m_scanned;
    // The scan, with the remembered typed path when the scan does not list it.
    QList<SerialDeviceInfo> m_devices;
    QLineEdit* m_pathField = nullptr;
    QComboBox* m_picker = nullptr;
    QToolButton* m_rescan = nullptr;
    QLabel* m_caption = nullptr;
};

} // namespace tavik
