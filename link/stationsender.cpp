/*
 * Builds the acceptance rule from the address's key and interface index.
 */
#include "stationsender.h"

#include "socketaddress.h"

StationSender stationSender(const QHostAddress &address)
{
    return StationSender{addressKey(address), interfaceIndexOf(address)};
}
