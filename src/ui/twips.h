#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Window geometry is designed in twips; on screen one logical pixel is 15 twips (96 dpi).
namespace Twips {

constexpr int PerPixel = 15;

constexpr int px(int twips)
{
    // Rounds half away from zero, for negative offsets too.
    return twips >= 0 ? (twips + PerPixel / 2) / PerPixel : -((-twips + PerPixel / 2) / PerPixel);
}
constexpr int fromPx(int pixels)
{
    return pixels * PerPixel;
}
inline QPoint point(int x, int y)
{
    return {px(x), px(y)};
}
inline QSize size(int width, int height)
{
    return {px(width), px(height)};
}
inline QRect rect(int x, int y, int width, int height)
{
    return {point(x, y), size(width, height)};
}

} // namespace Twips
