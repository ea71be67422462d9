#pragma once

#include <QString>

// What the window keeps between its handlers.
struct StationState
{
    QString stationAddress; // as last loaded, exactly as typed
    qint64 replyCount = 0;  // replies accepted since start
};
