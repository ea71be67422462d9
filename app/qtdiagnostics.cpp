#include "qtdiagnostics.h"

#include <QLoggingCategory>

void quietQtDiagnostics()
{
#ifdef QT_NO_DEBUG
    // Qt reads QT_LOGGING_RULES after these rules, so that it overrides them.
    // Fatal messages are never filtered.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.*=false\ndefault.warning=false\ndefault.critical=false"));
#endif
}
