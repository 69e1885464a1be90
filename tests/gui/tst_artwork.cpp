/*
 * Checks the artwork by rendering it and sampling pixels: the app icon at every size it offers,
 * the PNGs shipped under data/icons against freshly drawn ones, the banner and the new-task
 * picture at three device pixel ratios, and the keys of the desktop entry file. The helpers share,
 * isLight and physical turn rough expectations about colour and layout into fractions of pixels
 * inside logical rectangles scaled to device pixels, so the checks hold without fixing exact pixel
 * values.
 */
#include "ui/artwork.h"

#include <QFile>
#include <QSettings>
#include <QTest>

namespace {

bool isLight(QRgb pixel)
{
    // Opaque with every channel above 200 of 255: white or near it, and any transparency fails.
    return qAlpha(pixel) == 255 && qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
}

// Share of the pixels in the (physical) rectangle that pass the test.
template <typename Test> double share(const QImage& image, const QRect& area, Test test)
{
    int hits = 0;
    // QRect's bottom() and right() are the last row and column, so both loops include them.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            hits += test(image.pixel(x, y)) ? 1 : 0;
    }
    // The fraction of the area, e.g. 30 hits in a 10x10 area give 0.3.
    return double(hits) / (area.width() * area.height());
}

QRect physical(const QRect& logical, qreal ratio)
{
    // Position and size are each rounded: at 1.5, QRect(14, 12, 54, 54) becomes 81x81 at (21, 18).
    return {QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
            QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio))};
}

} // namespace

class TestArtwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconHasEverySize();
    void iconShowsPictureAtEverySize_data();
    void iconShowsPictureAtEverySize();
    void installedIconsMatchTheDrawing_data();
    void installedIconsMatchTheDrawing();
    void banner_data();
    void banner();
    void newTaskPicture_data();
    void newTaskPicture();
    void desktopEntry_data();
    void desktopEntry();
};

void TestArtwork::iconHasEverySize()
{
    QList<int> sizes;
    // Every size must be square; the widths are then sorted so the comparison ignores their order.
    for (const QSize& size : AppIcon().availableSizes()) {
        QCOMPARE(size.width(), size.height());
        sizes.append(size.width());
    }
    std::sort(sizes.begin(), sizes.end());
    // Exactly these eight sizes: one missing or one extra fails.
    QCOMPARE(sizes, QList<int>({16, 22, 24, 32, 48, 64, 128, 256}));
}

void TestArtwork::iconShowsPictureAtEverySize_data()
{
    QTest::addColumn<int>("size");
    // The same eight sizes as iconHasEverySize, one row each.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d px", size) << size;
}

void TestArtwork::iconShowsPictureAtEverySize()
{
    QFETCH(int, size);
    const QImage image =
        AppIcon().pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(size, size));

    // A rounded tile: transparent corners, a dark body, a light sign on it.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    const QRect all = image.rect();
    // Over 60% opaque, over 30% opaque with green below 170 for the dark body, over 8% light: at
    // 16 px that is at least 154, 77 and 21 of the 256 pixels.
    QVERIFY(share(image, all, [](QRgb p) { return qAlpha(p) == 255; }) > 0.6);
    QVERIFY(share(image, all, [](QRgb p) { return qAlpha(p) == 255 && qGreen(p) < 170; }) > 0.3);
    QVERIFY(share(image, all, isLight) > 0.08);
}

void TestArtwork::installedIconsMatchTheDrawing_data()
{
    // Reuses the eight size rows.
    iconShowsPictureAtEverySize_data();
}

// The PNGs in data/icons are generated; this catches a drawing changed without refreshing
// them (build target varnik-update-icons).
void TestArtwork::installedIconsMatchTheDrawing()
{
    QFETCH(int, size);
    const QString path = QFINDTESTDATA(
        QStringLiteral("../../data/icons/hicolor/%1x%1/apps/varnik-backup.png").arg(size));
    // QFINDTESTDATA gives an empty path when the file is found in none of the places it looks.
    QVERIFY2(!path.isEmpty(), "icon file missing");
    const QImage installed = QImage(path).convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = AppIconImage(size).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(installed.size(), drawn.size());

    // Tolerant, so another Qt's antialiasing does not count as a change.
    int differing = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb a = installed.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            const int diff = qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                                  qMax(qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))));
            // A pixel differs when any channel, alpha included, is more than 24 apart.
            differing += diff > 24 ? 1 : 0;
        }
    }
    // Up to 1% may differ in integer division: 655 pixels at 256 px, 2 at 16 px.
    QVERIFY2(differing <= size * size / 100,
             qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
}

void TestArtwork::banner_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("normal screen") << 1.0;
    QTest::newRow("high density") << 2.0;
    QTest::newRow("fractional") << 1.5;
}

void TestArtwork::banner()
{
    QFETCH(qreal, ratio);
    const QPixmap banner = BannerPixmap(ratio);
    // A fractional ratio can't hit 77 exactly; the nearest whole device pixel is enough.
    QCOMPARE(banner.deviceIndependentSize().toSize(), QSize(680, 77));
    // At 1.5 this is 1020 x 116, since 115.5 is rounded up.
    QCOMPARE(banner.size(), QSize(qRound(680 * ratio), qRound(77 * ratio)));

    const QImage image = banner.toImage().convertToFormat(QImage::Format_ARGB32);
    // Fully opaque everywhere: exactly 1.0.
    QCOMPARE(share(image, image.rect(), [](QRgb p) { return qAlpha(p) == 255; }), 1.0);
    // Icon, title and subtitle are there: white shapes in their places on the dark gradient.
    QVERIFY(share(image, physical(QRect(14, 12, 54, 54), ratio), isLight) > 0.1);
    QVERIFY(share(image, physical(QRect(84, 12, 170, 32), ratio), isLight) > 0.1);
    // Only green above 200 is needed for the subtitle, so a tinted text passes too.
    QVERIFY(share(image, physical(QRect(84, 48, 150, 18), ratio),
                  [](QRgb p) { return qGreen(p) > 200; }) > 0.05);
    // Not one light pixel to the right of the subtitle, so the subtitle ends before x=300.
    QCOMPARE(share(image, physical(QRect(300, 48, 200, 20), ratio), isLight), 0.0);
}

void TestArtwork::newTaskPicture_data()
{
    banner_data();
}

void TestArtwork::newTaskPicture()
{
    QFETCH(qreal, ratio);
    const QPixmap picture = NewTaskPixmap(ratio);
    // 22x22 in logical units at every ratio.
    QCOMPARE(picture.deviceIndependentSize(), QSizeF(22, 22));

    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    const auto at = [&](qreal x, qreal y) {
        // Logical points to device pixels, truncated: (11, 11) at 1.5 becomes (16, 16).
        return image.pixel(int(x * ratio), int(y * ratio));
    };
    QCOMPARE(qAlpha(at(0, 0)), 0);
    QVERIFY(isLight(at(11, 11))); // the plus
    // A point on the ring left of the centre: opaque, each channel within 29 of (54, 160, 66).
    const QRgb ring = at(4, 11);
    QCOMPARE(qAlpha(ring), 255);
    QVERIFY(qAbs(qRed(ring) - 54) < 30 && qAbs(qGreen(ring) - 160) < 30 &&
            qAbs(qBlue(ring) - 66) < 30);
}

void TestArtwork::desktopEntry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("type") << "Type"
                          << "Application";
    QTest::newRow("name") << "Name"
                          << "Varnik备份器";
    QTest::newRow("name, Chinese") << "Name[zh_CN]"
                                   << "Varnik备份器";
    QTest::newRow("generic name") << "GenericName"
                                  << "Backup Scheduler";
    QTest::newRow("generic name, Chinese") << "GenericName[zh_CN]"
                                           << "备份工具";
    QTest::newRow("command") << "Exec"
                             << "varnik-backup";
    QTest::newRow("icon") << "Icon"
                          << "varnik-backup";
    QTest::newRow("no terminal") << "Terminal"
                                 << "false";
    // Stored with its trailing ';', as the line in the file must read.
    QTest::newRow("categories") << "Categories"
                                << "Utility;Archiving;Qt;";
    QTest::newRow("startup notification") << "StartupNotify"
                                          << "false";
}

// QSettings must read the file, but it takes ";" for a comment, so values are compared
// with the file's own lines.
void TestArtwork::desktopEntry()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString path = QFINDTESTDATA("../../data/varnik-backup.desktop");
    QVERIFY2(!path.isEmpty(), "desktop entry missing");
    QSettings entry(path, QSettings::IniFormat);
    QCOMPARE(entry.status(), QSettings::NoError);
    QVERIFY(entry.childGroups().contains(QStringLiteral("Desktop Entry")));
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // The key must be present even where a ';' cuts its value short for QSettings; the value is
    // checked below.
    QVERIFY(entry.contains(key));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The whole line must match exactly, e.g. Categories=Utility;Archiving;Qt;.
    QVERIFY(lines.contains(key + QLatin1Char('=') + value));
}

// The pixmaps need a GUI application object, which QTEST_MAIN provides here.
QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
