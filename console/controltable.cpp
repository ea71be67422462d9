/*
 * Looks up entries of the fixed layout table and converts them to pixels and fonts. The pointers
 * and references handed out point into kControls, which lasts as long as the program.
 */
#include "controltable.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <stdexcept>

int twipsToPixels(int twips)
{
    // Adding half a pixel first rounds to the nearest, for twips of zero or more: 1808 gives 1815
    // / 15 = 121, not 120.
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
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

QRect controlGeometry(const ControlPlacement &place)
{
    return QRect(twipsToPixels(place.left), twipsToPixels(place.top), twipsToPixels(place.width),
                 twipsToPixels(place.height));
}

QFont controlFont(const NamedFont &named, const QFont &windowFont)
{
    // Entries with no family carry a point size of 0, which must not reach setPointSizeF(): it
    // takes only sizes above 0.
    if (!named.family)
        return windowFont;
    QFont font(windowFont);
    font.setFamilies({QString::fromLatin1(named.family), QStringLiteral("Liberation Sans")});
    font.setPointSizeF(named.pointSize);
    font.setBold(named.bold);
    return font;
}
