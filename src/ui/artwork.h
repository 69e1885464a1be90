#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// Our own artwork, drawn with QPainter so it is sharp at every size and pixel ratio.

// The program icon with one pixmap per size in AppIconSizes(); the small sizes use
// simpler, pixel-aligned shapes so the tray version stays legible.
QIcon AppIcon();
QList<int> AppIconSizes();
// One size of the icon, exactly as installed under icons/hicolor.
QImage AppIconImage(int size);

// The main window's banner, 680 × 77 logical pixels; without a ratio, the application's.
QPixmap BannerPixmap();
QPixmap BannerPixmap(qreal devicePixelRatio);

// The 22 × 22 green "add" picture beside "新增任务".
QPixmap NewTaskPixmap();
QPixmap NewTaskPixmap(qreal devicePixelRatio);
