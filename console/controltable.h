#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include <vector>

// A font as the layout names it.
struct NamedFont
{
    const char *family; // nullptr: the window's own font
    double pointSize;
    bool bold;
};

// Where each control of the window stands, in twips as the layout was drawn,
// with its font and its place in the focus order (lowest tab index first;
// controls that take no focus are passed over).
struct ControlPlacement
{
    const char *name;
    int left, top, width, height; // twips
    NamedFont font;
    int tabIndex;
};

// The window's own font, the classic dialog font; controls without a font of
// their own (the list, the message boxes) take it.
inline constexpr NamedFont kDialogFont = {"MS Sans Serif", 8.25, false};

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidthTwips = 8985;
inline constexpr int kClientHeightTwips = 8925;

inline constexpr ControlPlacement kControls[] = {
    {"Picture1", 0, 0, 1815, 1455, {nullptr, 0, false}, 11},
    {"Label10", 3000, 600, 3375, 495, {"Arial", 18, true}, 2},
    {"Label2", 120, 1800, 2415, 375, {"Arial", 13.5, false}, 4},
    {"Text1", 2640, 1680, 4095, 495, {"Arial", 13.5, true}, 3},
    {"load_IP", 6960, 1680, 1935, 615, {"MS Sans Serif", 8.25, true}, 7},
    {"Label1", 120, 2400, 2535, 495, {"MS Sans Serif", 13.5, false}, 9},
    {"Text2", 2640, 2280, 4095, 615, {"Arial", 14.25, true}, 8},
    {"Label4", 240, 3120, 2175, 375, {"Arial", 14.25, false}, 6},
    {"txt3", 2640, 3000, 4095, 495, {"Arial", 9.75, false}, 5},
    {"List1", 2640, 3600, 4095, 4935, {nullptr, 0, false}, 10},
    {"cmd_TX1", 6960, 3600, 1935, 735, {"MS Sans Serif", 8.25, true}, 1},
    {"Command1", 6840, 8040, 1935, 615, {"MS Sans Serif", 8.25, true}, 0},
};

// Twips to pixels at a zoom of the layout (1: as drawn, 15 twips a pixel).
int twipsToPixels(int twips, qreal zoom = 1);
// The window's client area at a zoom of the layout.
QSize layoutSize(qreal zoom = 1);
const ControlPlacement &controlPlacement(const char *name);
std::vector<const ControlPlacement *> placementsInTabOrder();
QRect controlGeometry(const ControlPlacement &place, qreal zoom = 1);
// The named font, falling back to its metric-compatible free substitute, at a
// zoom of the layout; the window's own font, zoomed, where none is named.
QFont controlFont(const NamedFont &named, const QFont &windowFont, qreal zoom = 1);
