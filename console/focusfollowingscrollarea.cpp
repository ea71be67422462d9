#include "focusfollowingscrollarea.h"

#include "screenfit.h"

#include <QApplication>
#include <QScrollBar>

namespace {
// Room left beside a control scrolled into view, so that its focus frame shows.
constexpr int kFocusMargin = 4;
} // namespace

FocusFollowingScrollArea::FocusFollowingScrollArea(QWidget *content, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(false);
    setWidget(content);
    connect(qApp, &QApplication::focusChanged, this, &FocusFollowingScrollArea::followFocus);
}

FocusFollowingScrollArea::~FocusFollowingScrollArea()
{
    // The content goes with the scroll area's own widget parts, and the focus
    // moves as it goes: no longer followed by a scroll area half taken down.
    disconnect(qApp, nullptr, this, nullptr);
}

void FocusFollowingScrollArea::followFocus(QWidget *old, QWidget *now)
{
    // A move within the window; not the window taking the keys (as it comes
    // up, or back from a message box), which leaves the view as it was.
    if (old && now && old->window() == window() && now->window() == window())
        m_following = true;
    showFocus();
}

void FocusFollowingScrollArea::showTopLeft()
{
    m_following = false;
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void FocusFollowingScrollArea::showFocus()
{
    if (!m_following)
        return;
    // The window's own focus, also while another window is active: the
    // control that will have the keys when the window gets them.
    QWidget *focus = window()->focusWidget();
    if (!focus || !widget() || !widget()->isAncestorOf(focus))
        return;
    // The whole control, not only its text cursor as QScrollArea's own
    // ensureWidgetVisible() shows of a text box; with a margin for its focus
    // frame where the view has room for that.
    const QRect control(focus->mapTo(widget(), QPoint(0, 0)), focus->size());
    const auto show = [](QScrollBar *bar, int start, int length, int view) {
        if (length + 2 * kFocusMargin <= view) {
            start -= kFocusMargin;
            length += 2 * kFocusMargin;
        }
        bar->setValue(scrolledToShow(bar->value(), start, length, view));
    };
    show(horizontalScrollBar(), control.x(), control.width(), viewport()->width());
    show(verticalScrollBar(), control.y(), control.height(), viewport()->height());
}

bool FocusFollowingScrollArea::focusNextPrevChild(bool next)
{
    // Tab and Backtab: QScrollArea's own scrolls to a text box's cursor
    // only; then the whole control is shown.
    if (!QScrollArea::focusNextPrevChild(next))
        return false;
    m_following = true;
    showFocus();
    return true;
}
