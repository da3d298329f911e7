/*
 * Supplies the generic inherited row with a check box as editor and on/off words for its caption.
 * A click writes an override through the binding, and the row's refresh sets the box to the value
 * in force.
 */
#include "Tavik/UI/Sites/InheritedToggle.h"

#include "Tavik/UI/Sites/SiteViewStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace tavik {

QString InheritedToggle::describe(bool on)
{
    return on ? SiteViewStyle::text("켬") : SiteViewStyle::text("끔");
}

InheritedField* InheritedToggle::make(const QString& title, Binding<std::optional<bool>> override,
                                      InheritedField::InheritedSource<bool> inherited,
                                      std::function<bool()> fallback, QWidget* parent)
{
    return InheritedField::make<bool>(
        title, std::move(override), std::move(inherited), std::move(fallback),
        std::function<QString(const bool&)>([](const bool& on) { return describe(on); }),
        std::function<InheritedField::Editor(Binding<bool>)>([](Binding<bool> value) {
            // Created without a parent; the row adopts it when it adds it to its layout.
            auto* holder = new QWidget;
            auto* line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            auto* box = new QCheckBox(holder);
            box->setAccessibleName(QStringLiteral("switch"));
            line->addWidget(box);
            line->addStretch(1);
            // A click stores an explicit on or off, even if that equals the inherited value; only
            // the revert button goes back to inheriting. The signal is clicked because setChecked
            // does not emit it.
            QObject::connect(box, &QCheckBox::clicked, holder, [value](bool on) { value.set(on); });
            return InheritedField::Editor{holder, [box, value] {
                                              // Showing a value is no edit, so the box stays
                                              // silent while it is set.
                                              const QSignalBlocker block(box);
                                              box->setChecked(value.get());
                                          }};
        }),
        parent);
}

} // namespace tavik
