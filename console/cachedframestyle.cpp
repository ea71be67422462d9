#include "cachedframestyle.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOption>

namespace {

// What the panel looks like depends on: its size and state, the palette,
// the direction, the frame's width, the style and the pixels per point.
QString panelKey(const QStyleOptionFrame &frame, const QStyle *style, qreal pixelRatio)
{
    return QStringLiteral("peera-panel-%1-%2x%3-%4-%5-%6-%7-%8-%9")
        .arg(style->name())
        .arg(frame.rect.width())
        .arg(frame.rect.height())
        .arg(int(frame.state))
        .arg(frame.palette.cacheKey())
        .arg(int(frame.direction))
        .arg(frame.lineWidth)
        .arg(int(frame.features))
        .arg(pixelRatio);
}

} // namespace

void CachedFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                     const QWidget *widget) const
{
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    if (element != PE_PanelLineEdit || !frame || frame->rect.isEmpty() || !painter->device()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const qreal pixelRatio = painter->device()->devicePixelRatioF();
    const QString key = panelKey(*frame, baseStyle(), pixelRatio);
    QPixmap panel;
    if (!QPixmapCache::find(key, &panel)) {
        panel = QPixmap(frame->rect.size() * pixelRatio);
        panel.setDevicePixelRatio(pixelRatio);
        panel.fill(Qt::transparent);
        QStyleOptionFrame atOrigin = *frame;
        atOrigin.rect = QRect(QPoint(0, 0), frame->rect.size());
        QPainter onPanel(&panel);
        QProxyStyle::drawPrimitive(element, &atOrigin, &onPanel, widget);
        onPanel.end();
        QPixmapCache::insert(key, panel);
    }
    painter->drawPixmap(frame->rect.topLeft(), panel);
}
