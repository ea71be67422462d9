#include "controltable.h"

#include <QStringList>

#include <cstring>
#include <stdexcept>

int twipsToPixels(int twips)
{
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

const ControlSpec &controlSpec(const char *name)
{
    for (const ControlSpec &spec : kControls) {
        if (std::strcmp(spec.name, name) == 0)
            return spec;
    }
    throw std::logic_error(std::string("no control named ") + name);
}

QRect controlGeometry(const ControlSpec &spec)
{
    return QRect(twipsToPixels(spec.left), twipsToPixels(spec.top), twipsToPixels(spec.width),
                 twipsToPixels(spec.height));
}

QFont controlFont(const ControlSpec &spec, const QFont &windowFont)
{
    if (!spec.fontFamily)
        return windowFont;
    QFont font(windowFont);
    font.setFamilies({QString::fromLatin1(spec.fontFamily), QStringLiteral("Liberation Sans")});
    font.setPointSizeF(spec.pointSize);
    font.setBold(spec.bold);
    return font;
}
