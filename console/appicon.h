#pragma once

#include <QIcon>
#include <QImage>

// The sizes the icon is made at, for the window, the icon theme and the
// Windows icon file: the theme's usual sizes and those Windows asks for at
// 100, 125, 150 and 200 % (16, 20, 24, 32, 40, 48, 64, 256).
inline constexpr int kIconSizes[] = {16, 20, 22, 24, 32, 40, 48, 64, 128, 256};

// The program's icon, made from the logo: the logo scaled to fit a square of
// size pixels, centred, on a transparent ground.
QImage squareIcon(const QImage &logo, int size);

// The icon at kIconSizes, for the window.
QIcon applicationIcon();
