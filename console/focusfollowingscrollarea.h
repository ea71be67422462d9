#pragma once

#include <QScrollArea>

// A scroll area around content of a fixed size that keeps the control with
// the keyboard focus in view once the focus has moved within the window,
// however it moved (Tab, a click, a caption's shortcut); until then the view
// stays where it opened, at the content's top left, wherever the focus
// starts. The area itself takes no focus: the content's own focus order is
// the window's.
class FocusFollowingScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit FocusFollowingScrollArea(QWidget *content, QWidget *parent = nullptr);
    ~FocusFollowingScrollArea() override;

    // Scrolls the content so that the focused control is in view, if it is in
    // the content and the focus has moved since the view opened.
    void showFocus();
    // Shows the content's top left, until the focus moves.
    void showTopLeft();

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void followFocus(QWidget *old, QWidget *now);

    bool m_following = false;
};
