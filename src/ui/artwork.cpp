/*
 * Draws the program's pictures with QPainter onto transparent images: the icon, the main window
 * banner and the "add task" picture. The icon has hand-placed layouts for the small sizes in
 * SmallLayouts and a scaled, shaded version for any other size; paintIcon chooses between them.
 * The banner reuses the detailed icon and the ring from circularArrow. canvas makes each image at
 * a device pixel ratio so drawing uses logical coordinates, and calls without a ratio take the
 * application's, or 1.0 before a QGuiApplication exists.
 */
#include "ui/artwork.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QtMath>

#include <cmath>

namespace {

const QColor TealLight(44, 181, 147);
const QColor TealDark(11, 95, 108);
const QColor TealEdge(8, 70, 80);

// The circular arrow: an open ring travelling clockwise, its head at the top pointing into
// the gap. The head's base is vertical, so on whole-pixel centres it stays sharp.
QPainterPath circularArrow(QPointF centre, qreal radius, qreal width, qreal headHalf,
                           bool roundTail)
{
    // Qt measures arc angles in degrees counter-clockwise from three o'clock, and a negative span
    // runs clockwise. So 22 − 292 = −270 ends at 90°, the top, leaving a 68° gap from the top
    // round to 22°.
    constexpr qreal Start = 22.0;
    constexpr qreal Span = -292.0; // ends at the top
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(box, Start);
    arc.arcTo(box, Start, Span);

    // The stroker turns the arc's line into a filled outline of the given width, so the ring can
    // be united with the head into one path.
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(roundTail ? Qt::RoundCap : Qt::FlatCap);
    QPainterPath ring = stroker.createStroke(arc);

    const QPointF base(centre.x(), centre.y() - radius);
    QPainterPath head;
    // A triangle whose vertical base straddles the arc's end at the top of the circle and whose
    // tip points right, the direction of clockwise travel there.
    head.addPolygon(QPolygonF{base - QPointF(0, headHalf), base + QPointF(headHalf * 1.15, 0),
                              base + QPointF(0, headHalf)});
    head.closeSubpath();
    // The united path is filled once, so translucent fills such as the banner's don't darken where
    // ring and head overlap.
    return ring.united(head);
}

QLinearGradient tileGradient(const QRectF& tile)
{
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, TealLight);
    gradient.setColorAt(1, TealDark);
    return gradient;
}

// Small sizes are laid out by hand on whole pixels; a blurred edge costs too much at 16 px.
struct SmallLayout
{
    // The pixel size this layout serves; paintIcon matches it exactly.
    int size;
    QRectF tile;
    qreal corner;
    qreal ringRadius;
    qreal ringWidth;
    qreal headHalf;
    QRectF folderTab; // empty: no room for a folder
    QRectF folderBody;
};

// One entry per small size; every other size goes to paintDetailedIcon.
const SmallLayout SmallLayouts[] = {
    {16, {1, 1, 14, 14}, 3, 4, 2, 2.2, {}, {}},
    {22, {1, 1, 20, 20}, 4.5, 7, 2, 2.6, {8, 8, 3, 1}, {8, 9, 6, 5}},
    {24, {1, 1, 22, 22}, 5, 8, 2, 2.7, {8, 9, 4, 1}, {8, 10, 8, 5}},
    {32, {2, 2, 28, 28}, 6.5, 9.5, 3, 3.9, {12, 12, 4, 2}, {12, 14, 8, 6}},
};

void paintSmallIcon(QPainter& p, const SmallLayout& layout)
{
    p.setPen(Qt::NoPen);
    p.setBrush(tileGradient(layout.tile));
    // At these sizes there is no shadow, gloss or edge, only a flat gradient tile.
    p.drawRoundedRect(layout.tile, layout.corner, layout.corner);

    const QPointF centre = layout.tile.center();
    p.fillPath(circularArrow(centre, layout.ringRadius, layout.ringWidth, layout.headHalf, false),
               Qt::white);
    p.setBrush(Qt::white);
    // With the pen off, an empty rectangle fills nothing, so the 16 px icon draws only the tile
    // and the arrow.
    p.drawRect(layout.folderTab);
    p.drawRect(layout.folderBody);
}

void paintDetailedIcon(QPainter& p, qreal size)
{
    // At 256 px the margin is 16 and the tile is 224 wide from (16, 11.2) with a corner of 49.28.
    // The tile sits a little high to leave room for the shadow below.
    const qreal margin = size / 16.0;
    const QRectF tile(margin, margin * 0.7, size - 2 * margin, size - 2 * margin);
    const qreal corner = tile.width() * 0.22;
    p.setPen(Qt::NoPen);

    // A soft shadow below, from a few widening faint layers.
    for (int layer = 4; layer >= 1; --layer) {
        // Layers are drawn largest first at a faint alpha. Because they overlap, the shadow is
        // darkest next to the tile and fades outward.
        const qreal grow = margin * 0.16 * layer;
        p.setBrush(QColor(0, 40, 40, 11));
        p.drawRoundedRect(
            tile.adjusted(-grow, -grow * 0.5 + margin * 0.2, grow, grow + margin * 0.2 * layer),
            corner + grow, corner + grow);
    }

    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, corner, corner);
    p.fillPath(tilePath, tileGradient(tile));

    // Light from the top left.
    QRadialGradient gloss(tile.topLeft() + QPointF(tile.width() * 0.25, tile.height() * 0.1),
                          tile.width() * 0.9);
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(tilePath, gloss);

    // The edge is 2 px at 256 and never less than 1 px, so small sizes keep a visible line.
    const qreal edge = qMax<qreal>(1.0, size / 128.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 60), edge));
    // The light inner line is inset by 1.5 edge widths. The dark outline is drawn half a width
    // inside the tile so it doesn't spill past it.
    p.drawRoundedRect(tile.adjusted(edge * 1.5, edge * 1.5, -edge * 1.5, -edge * 1.5),
                      corner - edge, corner - edge);
    p.setPen(QPen(TealEdge, edge));
    p.drawRoundedRect(tile.adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2), corner, corner);
    p.setPen(Qt::NoPen);

    const QPointF centre = tile.center() + QPointF(0, tile.height() * 0.02);
    const qreal radius = tile.width() * 0.32;
    const qreal width = tile.width() * 0.085;
    // The arrow and the folder are filled once moved down by drop in translucent dark, then in
    // place, which gives them a shadow.
    const QPointF drop(0, size * 0.012);
    const QColor shadow(0, 50, 50, 60);
    const QPainterPath arrow = circularArrow(centre, radius, width, width * 1.45, true);
    p.fillPath(arrow.translated(drop), shadow);
    p.fillPath(arrow, Qt::white);

    // The folder inside the ring: back with tab, a sheet of paper, the front.
    const qreal inner = radius - width / 2 - width * 0.45;
    // h is chosen so a 1.3 : 1 rectangle has a diagonal of 2 × inner and fits in that disc; at 256
    // px, inner ≈ 53.6 and h ≈ 65.4.
    const qreal h = inner * 2 / std::hypot(1.3, 1.0);
    const QRectF r(centre.x() - h * 0.65, centre.y() - h / 2, h * 1.3, h);
    const qreal round = h * 0.08;
    const qreal tab = h * 0.18;
    QPainterPath back;
    back.addRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.42, tab * 2), round, round);
    QPainterPath body;
    body.addRoundedRect(r.adjusted(0, tab, 0, 0), round, round);
    // The tab and body are united so the back's shadow and fill cover their overlap only once.
    back = back.united(body);
    QPainterPath paper;
    paper.addRoundedRect(r.adjusted(h * 0.1, tab * 1.4, -h * 0.1, 0), round / 2, round / 2);
    QPainterPath front;
    front.addRoundedRect(r.adjusted(0, h * 0.38, 0, 0), round, round);

    p.fillPath(back.translated(drop), shadow);
    p.fillPath(back, QColor(176, 226, 211));
    p.fillPath(paper, QColor(246, 252, 250));
    // A faint dark copy of the front, moved up, marks its top edge against the paper.
    p.fillPath(front.translated(0, -size * 0.008), QColor(0, 70, 70, 45));
    QLinearGradient frontFill(r.topLeft(), r.bottomLeft());
    frontFill.setColorAt(0, Qt::white);
    frontFill.setColorAt(1, QColor(226, 244, 238));
    p.fillPath(front, frontFill);
}

void paintIcon(QPainter& p, int size)
{
    // Only exact matches count, so 48 or 58 px goes to the detailed version.
    for (const SmallLayout& layout : SmallLayouts) {
        if (layout.size == size) {
            paintSmallIcon(p, layout);
            return;
        }
    }
    paintDetailedIcon(p, size);
}

// Uses a transparent fill because a new QImage's contents are not set. The device size is the
// logical size times the ratio, rounded: 680 × 77 at 1.5 gives 1020 × 116.
QImage canvas(QSizeF logical, qreal devicePixelRatio)
{
    QImage image((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter works in logical units.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

qreal applicationRatio()
{
    // qGuiApp is null before a QGuiApplication exists, so the ratio is 1.0 then.
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

QFont bannerFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    // Tries Noto Sans CJK SC first for the Chinese text, with the application's font family as the
    // fallback.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

QList<int> AppIconSizes()
{
    // The sizes AppIcon holds; 16, 22, 24 and 32 have entries in SmallLayouts.
    return {16, 22, 24, 32, 48, 64, 128, 256};
}

QImage AppIconImage(int size)
{
    // The ratio is 1.0, so size is counted in device pixels, as installed icon files need.
    QImage image = canvas(QSizeF(size, size), 1.0);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintIcon(p, size);
    return image;
}

QIcon AppIcon()
{
    QIcon icon;
    // One pixmap per size lets QIcon pick the nearest one for each use.
    for (int size : AppIconSizes())
        icon.addPixmap(QPixmap::fromImage(AppIconImage(size)));
    return icon;
}

QPixmap BannerPixmap()
{
    return BannerPixmap(applicationRatio());
}

QPixmap BannerPixmap(qreal devicePixelRatio)
{
    // The logical size. At fractional ratios the rounded image is not exactly 680 × 77, so the
    // drawing below measures from area.
    QImage image = canvas(QSizeF(680, 77), devicePixelRatio);
    // The whole image, which at fractional ratios runs a part of a pixel past 77.
    const QRectF area(QPointF(0, 0), image.deviceIndependentSize());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient background(area.topLeft(), area.topRight());
    background.setColorAt(0, TealDark);
    background.setColorAt(0.6, QColor(22, 138, 126));
    background.setColorAt(1, TealLight);
    p.fillRect(area, background);

    // The ring of the icon, echoed large and faint at the right.
    p.setPen(Qt::NoPen);
    // The ring has radius 58 at height 46, so it runs past the bottom edge and is clipped there.
    p.fillPath(circularArrow(QPointF(612, 46), 58, 14, 20, true), QColor(255, 255, 255, 26));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 18), 2));
    p.drawEllipse(QPointF(612, 46), 84, 84);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 30));
    for (const QPointF& dot : {QPointF(508, 18), QPointF(522, 60), QPointF(540, 30)})
        p.drawEllipse(dot, 2.5, 2.5);

    QLinearGradient sheen(area.topLeft(), area.bottomLeft());
    sheen.setColorAt(0, QColor(255, 255, 255, 28));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    p.fillRect(area, sheen);
    // A one-pixel dark line placed from area, so it stays on the real bottom edge at fractional
    // ratios.
    p.fillRect(QRectF(0, area.height() - 1, area.width(), 1), QColor(0, 40, 45, 90));

    p.save();
    p.translate(12, 10);
    // Size 58 has no small layout, so the banner gets the detailed icon, placed at 12, 10.
    paintIcon(p, 58);
    p.restore();

    const QString title = QStringLiteral("Varnik备份器");
    p.setFont(bannerFont(28, QFont::Bold));
    // The title is drawn first in translucent dark, one pixel down and right, then in white on
    // top, which gives a drop shadow.
    p.setPen(QColor(0, 45, 50, 80));
    p.drawText(QPointF(84, 41), title);
    p.setPen(Qt::white);
    p.drawText(QPointF(83, 40), title);

    p.setFont(bannerFont(13, QFont::Normal));
    p.setPen(QColor(214, 243, 234));
    p.drawText(QPointF(85, 62), QStringLiteral("定时备份您的文件和文件夹"));
    // end() releases the painter before the image is converted.
    p.end();
    return QPixmap::fromImage(image);
}

QPixmap NewTaskPixmap()
{
    return NewTaskPixmap(applicationRatio());
}

QPixmap NewTaskPixmap(qreal devicePixelRatio)
{
    QImage image = canvas(QSizeF(22, 22), devicePixelRatio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF circle(1, 1, 20, 20);
    QLinearGradient fill(circle.topLeft(), circle.bottomLeft());
    fill.setColorAt(0, QColor(88, 192, 99));
    fill.setColorAt(0.5, QColor(54, 160, 66));
    fill.setColorAt(1, QColor(40, 132, 51));
    p.setPen(QPen(QColor(34, 116, 44), 1));
    p.setBrush(fill);
    // Inset by half a pixel so the 1-pixel pen lies wholly inside the 20 px circle.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));

    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Two bars, each 10 long and 2 wide, crossing at (11, 11), the circle's centre.
    p.drawRect(QRectF(6, 10, 10, 2));
    p.drawRect(QRectF(10, 6, 2, 10));
    p.end();
    return QPixmap::fromImage(image);
}
