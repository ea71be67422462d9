#include "datagramsocket.h"
#include "qtdatagramsocket.h"

DatagramSocket *createDatagramSocket(QObject *parent)
{
    return new QtDatagramSocket(parent);
}
