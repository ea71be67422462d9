#pragma once

#include <QMargins>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <functional>

class FocusFollowingScrollArea;
class QScreen;
class QWidget;

// Keeps a window whose content is laid out at a fixed size whole on its
// screen. Where the screen's free area (less the task bar and the window's
// frame and title bar) holds the content, the window is exactly the content.
// Where it does not, the content is laid out smaller, at the largest zoom
// that fits, but never below its size at 96 dpi; only where even that does
// not fit is the window as large as the area and scrolled, opening at the
// content's top left. The window always lies within the area, and follows
// it to another screen and a screen whose scale or free area changes.
class ScreenFitter : public QObject
{
    Q_OBJECT
public:
    // window: the top-level window; area: the window's scroll area around its
    // content; fullSize: the content's size at zoom 1; zoomTo: lays the
    // content out at a zoom (its size changes with it).
    ScreenFitter(QWidget *window, FocusFollowingScrollArea *area, QSize fullSize, std::function<void(qreal)> zoomTo);

    // Sizes the window for its screen and moves it within the screen's free area.
    void fit();
    qreal zoom() const { return m_zoom; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Placement { WhenCut, Always };
    void followScreen(QScreen *screen);
    void fitTo(Placement placement);
    QMargins frameMargins() const;

    QWidget *m_window = nullptr;
    FocusFollowingScrollArea *m_area = nullptr;
    QSize m_fullSize;
    std::function<void(qreal)> m_zoomTo;
    qreal m_zoom = 1;
    QScreen *m_followed = nullptr;
    QMargins m_fittedFrame;
    bool m_handleWatched = false;
    bool m_shownOnce = false;
    QTimer m_refit;
};
