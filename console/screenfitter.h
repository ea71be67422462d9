#pragma once

#include <QObject>
#include <QTimer>

class FocusFollowingScrollArea;
class QScreen;
class QWidget;

// Keeps a window whose content has a fixed size whole on its screen: at its
// content's size where the screen's free area (less the task bar and the
// window's frame) holds it, otherwise as large as that area and scrolled,
// and always within the area. It follows the window to another screen and a
// screen whose scale or free area changes.
class ScreenFitter : public QObject
{
    Q_OBJECT
public:
    // window: the top-level window; area: the window's scroll area around its content.
    ScreenFitter(QWidget *window, FocusFollowingScrollArea *area);

    // Sizes the window for its screen and moves it within the screen's free area.
    void fit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Placement { WhenCut, Always };
    void followScreen(QScreen *screen);
    void fitTo(Placement placement);

    QWidget *m_window = nullptr;
    FocusFollowingScrollArea *m_area = nullptr;
    QScreen *m_followed = nullptr;
    bool m_handleWatched = false;
    QTimer m_refit;
};
