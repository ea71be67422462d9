#include "screenfitter.h"

#include "focusfollowingscrollarea.h"
#include "screenfit.h"

#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

ScreenFitter::ScreenFitter(QWidget *window, FocusFollowingScrollArea *area, QSize fullSize,
                           std::function<void(qreal)> zoomTo)
    : QObject(window)
    , m_window(window)
    , m_area(area)
    , m_fullSize(fullSize)
    , m_zoomTo(std::move(zoomTo))
{
    m_window->installEventFilter(this);
    // A change of screen or of its scale is answered once the window system
    // has finished moving and rescaling the window (on Windows it applies a
    // size of its own choosing first): a fit made sooner would be undone.
    m_refit.setSingleShot(true);
    m_refit.setInterval(0);
    connect(&m_refit, &QTimer::timeout, this, &ScreenFitter::fit);
}

bool ScreenFitter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show) {
        if (!m_handleWatched && m_window->windowHandle()) {
            m_handleWatched = true;
            connect(m_window->windowHandle(), &QWindow::screenChanged, this, &ScreenFitter::followScreen);
        }
        fitTo(Placement::WhenCut);
        if (!m_shownOnce) {
            // The first view is the content's top left, wherever the focus starts.
            m_shownOnce = true;
            m_area->showTopLeft();
        }
        // The frame that the window system puts around the window is known
        // only once it is on screen: fitted once more then.
        followScreen(m_window->screen());
    } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_shownOnce
               && frameMargins() != m_fittedFrame) {
        // A window manager draws its frame and title bar once the window is
        // mapped, and the window moves as it does: fitted again with them.
        m_refit.start();
    }
    return QObject::eventFilter(watched, event);
}

void ScreenFitter::followScreen(QScreen *screen)
{
    if (screen != m_followed) {
        if (m_followed)
            disconnect(m_followed, nullptr, &m_refit, nullptr);
        m_followed = screen;
        if (screen) {
            connect(screen, &QScreen::availableGeometryChanged, &m_refit, qOverload<>(&QTimer::start));
            connect(screen, &QScreen::logicalDotsPerInchChanged, &m_refit, qOverload<>(&QTimer::start));
        }
    }
    m_refit.start();
}

void ScreenFitter::fit()
{
    fitTo(Placement::Always);
}

QMargins ScreenFitter::frameMargins() const
{
    return m_window->windowHandle() ? m_window->windowHandle()->frameMargins() : QMargins();
}

void ScreenFitter::fitTo(Placement placement)
{
    QScreen *screen = m_window->screen();
    QWidget *content = m_area->widget();
    if (!screen || !content)
        return;
    const QRect available = screen->availableGeometry();
    m_fittedFrame = frameMargins();
    QMargins frame = m_fittedFrame;
    // At a fractional scale the frame and the window's position are rounded
    // to whole pixels each their own way: a pixel more on each side keeps
    // the frame inside.
    const qreal scale = m_window->devicePixelRatioF();
    if (!qFuzzyCompare(scale, qreal(qRound(scale))))
        frame += QMargins(1, 1, 1, 1);
    const QSize room = available.size().shrunkBy(frame);

    const qreal zoom = fittedZoom(m_fullSize, room, 1 / scale);
    if (!qFuzzyCompare(zoom, m_zoom)) {
        m_zoom = zoom;
        m_zoomTo(zoom);
    }
    const int bar = m_area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_area);
    const QSize client = fittedClientSize(content->size(), room, bar);
    const bool cut = client != content->size();
    if (client != m_window->size())
        m_window->setFixedSize(client);

    // A window that fits is left where the window system puts it as it
    // comes up; one that does not is put at the free area's corner at once.
    if (placement == Placement::Always || cut) {
        const QRect frameRect(m_window->pos(), client.grownBy(frame));
        const QRect placed = placedWithin(frameRect, available);
        if (placed.topLeft() != frameRect.topLeft())
            m_window->move(placed.topLeft());
    }
    m_area->showFocus();
}
