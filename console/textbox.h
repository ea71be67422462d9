#pragma once

#include <QLineEdit>

// A one-line text box that keeps its caret and selection when Tab brings the
// focus to it, as the classic Windows text box does, rather than selecting
// all its text. A screen reader then reads the box once, as a line, not
// once as a new selection and again on focus.
class TextBox : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent *event) override;
};
