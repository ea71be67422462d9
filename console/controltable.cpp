#include "controltable.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <stdexcept>

int twipsToPixels(int twips, qreal zoom)
{
    if (qFuzzyCompare(zoom, 1))
        return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
    return qRound(twips * zoom / kTwipsPerPixel);
}

QSize layoutSize(qreal zoom)
{
    return QSize(twipsToPixels(kClientWidthTwips, zoom), twipsToPixels(kClientHeightTwips, zoom));
}

const ControlPlacement &controlPlacement(const char *name)
{
    for (const ControlPlacement &place : kControls) {
        if (std::strcmp(place.name, name) == 0)
            return place;
    }
    throw std::logic_error(std::string("no control named ") + name);
}

std::vector<const ControlPlacement *> placementsInTabOrder()
{
    std::vector<const ControlPlacement *> order;
    for (const ControlPlacement &place : kControls)
        order.push_back(&place);
    std::sort(order.begin(), order.end(),
              [](const ControlPlacement *a, const ControlPlacement *b) { return a->tabIndex < b->tabIndex; });
    return order;
}

QRect controlGeometry(const ControlPlacement &place, qreal zoom)
{
    return QRect(twipsToPixels(place.left, zoom), twipsToPixels(place.top, zoom), twipsToPixels(place.width, zoom),
                 twipsToPixels(place.height, zoom));
}

QFont controlFont(const NamedFont &named, const QFont &windowFont, qreal zoom)
{
    QFont font(windowFont);
    if (named.family) {
        font.setFamilies({QString::fromLatin1(named.family), QStringLiteral("Liberation Sans")});
        font.setPointSizeF(named.pointSize);
        font.setBold(named.bold);
    }
    if (!qFuzzyCompare(zoom, 1)) {
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * zoom);
        else
            font.setPixelSize(qMax(1, qRound(font.pixelSize() * zoom)));
    }
    return font;
}
