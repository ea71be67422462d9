#include "screenfit.h"

#include <algorithm>
#include <cmath>

QSize fittedClientSize(QSize content, QSize room, int scrollBarExtent)
{
    // A bar across one side takes room from the other, which may then need
    // one too: two rounds settle it.
    bool verticalBar = false;
    bool horizontalBar = false;
    for (int round = 0; round < 2; ++round) {
        verticalBar = content.height() + (horizontalBar ? scrollBarExtent : 0) > room.height();
        horizontalBar = content.width() + (verticalBar ? scrollBarExtent : 0) > room.width();
    }
    const QSize wanted(content.width() + (verticalBar ? scrollBarExtent : 0),
                       content.height() + (horizontalBar ? scrollBarExtent : 0));
    return wanted.boundedTo(room).expandedTo(QSize(1, 1));
}

qreal fittedZoom(QSize full, QSize room, qreal smallest)
{
    if (full.width() <= room.width() && full.height() <= room.height())
        return 1;
    const qreal fits = std::min(qreal(room.width()) / full.width(), qreal(room.height()) / full.height());
    // A thousandth less, so that sizes rounded at this zoom stay within the room.
    const qreal zoom = std::floor(fits * 1000) / 1000;
    return std::clamp(zoom, std::min<qreal>(smallest, 1), qreal(1));
}

QRect placedWithin(const QRect &frame, const QRect &available)
{
    const auto within = [](int start, int length, int areaStart, int areaLength) {
        const int last = areaStart + areaLength - length; // the last start that keeps the far edge inside
        return std::max(areaStart, std::min(start, last));
    };
    QRect placed = frame;
    placed.moveTo(within(frame.x(), frame.width(), available.x(), available.width()),
                  within(frame.y(), frame.height(), available.y(), available.height()));
    return placed;
}

int scrolledToShow(int offset, int start, int length, int view)
{
    if (length > view || start < offset)
        return start;
    if (start + length > offset + view)
        return start + length - view;
    return offset;
}
