// The window as main() runs it: the station's name given as the argument is
// loaded, the request pressed while the name is looked up, and EXIT pressed.
// The process must end as soon as the window has closed, however long the
// lookup takes.
#include "windowdriver.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ConsoleSettings settings;
    settings.localPort = 0;
    PeerAWindow window(settings);
    window.show();
    const WindowDriver ui(window);
    const QString station = QCoreApplication::arguments().value(1);
    QTimer::singleShot(0, &window, [&] {
        ui.loadAddress(station);
        ui.click("cmd_TX1");
        if (window.endpoint()->pendingCount() != 1)
            QCoreApplication::exit(1); // the request did not wait for a lookup
        ui.click("Command1");
    });
    return QApplication::exec();
}
