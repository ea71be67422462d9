#include "peerawindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PeerAWindow window;
    window.show();
    return app.exec();
}
