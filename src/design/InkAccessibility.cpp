/*
 * Gives Qt's accessibility layer adapters for controls that paint themselves and so have no stock
 * description. One factory is registered; Qt passes it a class name and an object, and it answers
 * with an adapter or with null, which leaves the choice to Qt. The adapters hold no copy of a
 * control's state: queries read the live widget and actions call its methods, so there is nothing
 * to keep in step.
 */
#include "design/InkAccessibility.h"

#include "design/InkMenuPicker.h"
#include "design/InkSliders.h"
#include "design/InkToggles.h"

#include <QAccessibleWidget>
#include <mutex>

namespace tolvane {

namespace {

// One element for the slider and the stepper: value, range and the two adjusting actions.
template <typename Control>
class AdjustableAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    AdjustableAccessible(Control* control, QAccessible::Role role) : QAccessibleWidget(control, role)
    {
        addControllingSignal(QStringLiteral("destroyed()"));
    }
    // The cast is unchecked and relies on factory() pairing the adapter with the right class.
    Control* control() const { return static_cast<Control*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Clients reach value and range through this branch. The cast matters because the value
        // interface is the second base class, at another address than the object's start.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // The control reads as one element, so child widgets are not offered separately.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return control()->valueText();
        return QAccessibleWidget::text(t);
    }

    // This list replaces the base class's, so the focus action that one may offer is not listed.
    QStringList actionNames() const override
    {
        return { QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction() };
    }
    void doAction(const QString& name) override
    {
        if (name == QAccessibleActionInterface::increaseAction())
            control()->increment();
        else if (name == QAccessibleActionInterface::decreaseAction())
            control()->decrement();
    }

    QVariant currentValue() const override { return control()->value(); }
    QVariant maximumValue() const override { return control()->upper(); }
    QVariant minimumValue() const override { return control()->lower(); }
};

class SliderAccessible : public AdjustableAccessible<InkSlider> {
public:
    explicit SliderAccessible(InkSlider* slider) : AdjustableAccessible(slider, QAccessible::Slider) {}
    void setCurrentValue(const QVariant& value) override { control()->setCandidate(value.toDouble()); }
    QVariant minimumStepSize() const override
    {
        // A slider without a step of its own reports a twentieth of its range: 0 to 100 gives 5.
        return control()->step() ? *control()->step() : (control()->upper() - control()->lower()) / 20;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = AdjustableAccessible::state();
        // The slider's own answer replaces what the base class worked out from the widget.
        s.disabled = !control()->isSliderEnabled();
        return s;
    }
};

class StepperAccessible : public AdjustableAccessible<InkStepper> {
public:
    explicit StepperAccessible(InkStepper* stepper) : AdjustableAccessible(stepper, QAccessible::SpinBox) {}
    void setCurrentValue(const QVariant& value) override
    {
        // The stepper takes a change, not a target: asked for 7 while at 4, it is passed 3.
        control()->apply(qint64(value.toLongLong()) - control()->value());
    }
    QVariant minimumStepSize() const override { return 1; }
};

class RadioOptionAccessible : public QAccessibleWidget {
public:
    explicit RadioOptionAccessible(InkRadioOption* option) : QAccessibleWidget(option, QAccessible::RadioButton) {}
    InkRadioOption* option() const { return static_cast<InkRadioOption*>(widget()); }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Without checkable, a client could not tell an unchecked option from an element that has
        // no checked state.
        s.checkable = true;
        s.checked = option()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return { QAccessibleActionInterface::pressAction() }; }
    void doAction(const QString& name) override
    {
        if (name == QAccessibleActionInterface::pressAction())
            option()->click();
    }
};

class PickerAccessible : public QAccessibleWidget {
public:
    explicit PickerAccessible(InkMenuPicker* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override
    {
        auto* picker = static_cast<InkMenuPicker*>(widget());
        if (t == QAccessible::Name)
            return picker->title();
        // With no matching option the picker shows its title, so name and value then read the
        // same.
        if (t == QAccessible::Value)
            return picker->shownLabel();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return { QAccessibleActionInterface::showMenuAction() }; }
    void doAction(const QString& name) override
    {
        // open() returns after the menu has closed, and the picker may be gone by then, so nothing
        // here may touch it afterwards.
        if (name == QAccessibleActionInterface::showMenuAction())
            static_cast<InkMenuPicker*>(widget())->open();
    }
};

// A drawing whose holder (a keycap, a row) reads its text: no element of its own.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// The name is compared, not the object's exact class: Qt asks again with base class names, so a
// subclass of a listed control gets that control's adapter. The strings must equal the
// namespace-qualified names; after a rename the adapter would silently stop being used.
QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("tolvane::InkSlider"))
        return new SliderAccessible(static_cast<InkSlider*>(object));
    if (className == QLatin1String("tolvane::InkStepper"))
        return new StepperAccessible(static_cast<InkStepper*>(object));
    if (className == QLatin1String("tolvane::InkRadioOption"))
        return new RadioOptionAccessible(static_cast<InkRadioOption*>(object));
    // The stock adapter still lists child widgets, which keeps the options reachable inside the
    // group.
    if (className == QLatin1String("tolvane::InkRadioGroup"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    if (className == QLatin1String("tolvane::InkMenuPicker"))
        return new PickerAccessible(static_cast<InkMenuPicker*>(object));
    if (className == QLatin1String("tolvane::InkMissingGlyphView"))
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void installInkAccessibility()
{
    // Pickers and glyph views call this in their constructors, before Qt can ask for their
    // interfaces; later calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(factory); });
}

} // namespace tolvane
