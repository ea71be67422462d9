#pragma once

#include <QString>

// Why a datagram did not go when the system refused to send it (EACCES), as
// it does for a broadcast address, said so that the operator knows what to do.
inline QString sendRefusedText()
{
    return QStringLiteral("the system refuses to send there, as it does for a broadcast address; type the station's "
                          "own address");
}
