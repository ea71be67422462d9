#pragma once

#include <QString>

// The station that answers when no other has been loaded.
inline constexpr char kDefaultStation[] = "127.0.0.1";

// What the window keeps between its handlers.
struct StationState
{
    QString stationAddress; // as last loaded, exactly as typed
    qint64 replyCount = 0;  // replies accepted since start
};
