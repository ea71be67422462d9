/*
 * Hands Tab, Backtab and shortcut focus to QLineEdit as OtherFocusReason, for which it does not
 * select all its text.
 */
#include "textbox.h"

#include <QFocusEvent>

void TextBox::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
        QFocusEvent kept(event->type(), Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&kept);
        return;
    }
    QLineEdit::focusInEvent(event);
}
