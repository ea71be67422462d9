#pragma once

#include <QScrollArea>

// A scroll area around content of a fixed size that keeps the control with
// the keyboard focus in view, however the focus got there (Tab, a click, a
// caption's shortcut, or the window coming back). The area itself takes no
// focus: the content's own focus order is the window's.
class FocusFollowingScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit FocusFollowingScrollArea(QWidget *content, QWidget *parent = nullptr);
    ~FocusFollowingScrollArea() override;

    // Scrolls the content so that the focused control is in view, if it is in the content.
    void showFocus();

protected:
    bool focusNextPrevChild(bool next) override;
};
