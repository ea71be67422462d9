#include "peerawindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PeerAWindow frm_peerA;
    frm_peerA.show();
    return app.exec();
}
