/*
 * Draws the logo onto square transparent images and gathers them into one icon.
 */
#include "appicon.h"

#include <QPainter>

QImage squareIcon(const QImage &logo, int size)
{
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    if (logo.isNull())
        return icon;
    const QImage scaled = logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&icon);
    // Half of the room left over goes on each side: a 200 x 100 logo at size 64 becomes 64 x 32,
    // drawn at (0, 16).
    painter.drawImage((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    return icon;
}

QIcon applicationIcon()
{
    const QImage logo(QStringLiteral(":/assets/logo.jpg"));
    QIcon icon;
    for (const int size : kIconSizes)
        icon.addPixmap(QPixmap::fromImage(squareIcon(logo, size)));
    return icon;
}
