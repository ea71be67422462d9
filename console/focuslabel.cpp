/*
 * Paints the label as usual, then, while it has the focus, a focus frame one pixel inside its
 * edge.
 */
#include "focuslabel.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

void FocusLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
