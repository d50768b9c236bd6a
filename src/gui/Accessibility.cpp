#include "gui/Accessibility.h"

#include "gui/Controls.h"
#include "gui/MainWindow.h"

#include <QAccessibleWidget>

#include <mutex>

namespace kv::gui {

namespace {

// Its text, whatever it is: an empty label reads as empty, not as its group box's caption.
class TextLabelInterface final : public QAccessibleWidget
{
public:
    explicit TextLabelInterface(TextLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const QString own = widget()->accessibleName();
        return own.isEmpty() ? static_cast<const TextLabel*>(widget())->text() : own;
    }
};

class GroupBoxInterface final : public QAccessibleWidget
{
public:
    explicit GroupBoxInterface(GroupBox* box)
        : QAccessibleWidget(box, QAccessible::Grouping)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const QString own = widget()->accessibleName();
        return own.isEmpty() ? static_cast<const GroupBox*>(widget())->caption() : own;
    }
};

// A top-level window (a frame to AT-SPI) named by its title, so that screen readers present the
// caption, notice included, as the window's title.
class MainWindowInterface final : public QAccessibleWidget
{
public:
    explicit MainWindowInterface(MainWindow* window)
        : QAccessibleWidget(window, QAccessible::Window)
    {
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    if (className == QLatin1String(TextLabel::staticMetaObject.className()))
        return new TextLabelInterface(static_cast<TextLabel*>(object));
    if (className == QLatin1String(GroupBox::staticMetaObject.className()))
        return new GroupBoxInterface(static_cast<GroupBox*>(object));
    if (className == QLatin1String(MainWindow::staticMetaObject.className()))
        return new MainWindowInterface(static_cast<MainWindow*>(object));
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&Factory); });
}

} // namespace kv::gui
