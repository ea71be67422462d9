#pragma once

#include <QIcon>
#include <QImage>

// The sizes the icon is made at, for the window and for the icon theme.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The program's icon, made from the logo: the logo scaled to fit a square of
// size pixels, centred, on a transparent ground.
QImage squareIcon(const QImage &logo, int size);

// The icon at kIconSizes, for the window.
QIcon applicationIcon();
