#pragma once

#include <QIcon>
#include <QImage>

// The program's icon, made from the logo: the logo scaled to fit a square of
// size pixels, centred, on a transparent ground.
QImage squareIcon(const QImage &logo, int size);

// The icon at the usual sizes, for the window.
QIcon applicationIcon();
