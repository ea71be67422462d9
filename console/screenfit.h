#pragma once

#include <QRect>
#include <QSize>

// Where a window of fixed-size content goes on a screen that may be too small
// for it: pure rules, no widgets.

// The size of a window that shows content of the given size in room (the
// screen's free area less the window's frame). The content fits: its own
// size. It does not: as much as the room holds, with a scroll bar
// (scrollBarExtent thick) across each side that is cut, and the bar's own
// room taken into account.
QSize fittedClientSize(QSize content, QSize room, int scrollBarExtent);

// The zoom at which content of full size (its size at zoom 1) is shown in
// room: 1 where it fits; where it does not, the largest that fits, but never
// below smallest (the content's size at 96 dpi: 1 over the screen's scale).
qreal fittedZoom(QSize full, QSize room, qreal smallest);

// frame moved the least that puts it within available; a frame larger than
// available is put at its top or left edge, so that its title bar and its
// top-left corner can be reached.
QRect placedWithin(const QRect &frame, const QRect &available);

// The scroll offset, along one direction, that shows the span [start, start
// + length) in a view of the given length now scrolled to offset: the offset
// itself when the span is in view already, else the nearest one that shows
// it whole, or from its start when it is longer than the view.
int scrolledToShow(int offset, int start, int length, int view);
