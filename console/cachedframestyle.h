#pragma once

#include <QProxyStyle>

// The application's style, with the panel of a text box drawn once per
// look and then copied: a box whose text changes many times a second (the
// reply count in a flood) repaints its frame as one copy of pixels, not as
// the antialiased shapes the style draws. Everything else is the style's
// own, and the panel looks the same.
class CachedFrameStyle : public QProxyStyle
{
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
