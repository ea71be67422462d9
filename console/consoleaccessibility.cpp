/*
 * Picks the accessible interface for a widget by class name, in a factory registered with Qt.
 */
#include "consoleaccessibility.h"

#include "textboxaccessible.h"

#include <QAccessibleWidget>
#include <QLineEdit>

namespace {

QAccessibleInterface *consoleFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("PeerAWindow"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("Announcer"))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    if (className == QLatin1String("QLineEdit"))
        return new TextBoxAccessible(static_cast<QLineEdit *>(widget));
    // Null passes the class on; Qt then asks again with the base class's name, so subclasses of
    // QLineEdit are matched above too.
    return nullptr;
}

} // namespace

void installConsoleAccessibility()
{
    // The static is initialised once, so later calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(consoleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
