// SPDX-License-Identifier: MIT
// The main dialog's icon, read from its files only when first used, gives
// the same sizes and pixels as the icon read from them at once.

#include "fileicon.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// Builds two icons from one list of resource paths, a plain QIcon filled file by file and the one
// CFileIcon::Of returns, and compares them for each row of a table of sizes, scales and modes.
// Both are made anew in each row. The checks go from the sizes the icons report, through the
// pixmaps they hand out, to what they paint on an image.
const QStringList kFiles{":/pomvale/icons/pomvale-256.png", ":/pomvale/icons/pomvale-16.png",
                         ":/pomvale/icons/pomvale-24.png", ":/pomvale/icons/pomvale-32.png",
                         ":/pomvale/icons/pomvale-48.png"};

QIcon readAtOnce()
{
    QIcon icon;
    for (const QString &file : kFiles)
        icon.addFile(file);
    return icon;
}

QImage painted(const QIcon &icon, QSize size, qreal ratio, QIcon::Mode mode)
{
    // The image is measured in device pixels and the painter's rectangle in logical ones: 20 px at
    // scale 2 gives a 40 x 40 image, painted through a 20 x 20 rectangle.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels; unfilled, the parts the icon leaves bare could differ
    // between two equal icons.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(), size), Qt::AlignCenter, mode);
    return image;
}

} // namespace

class TestFileIcon : public QObject
{
    Q_OBJECT

private slots:
    void sameAsReadAtOnce_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QIcon::Mode>("mode");
        for (const int side : {16, 20, 32, 64, 256, 300}) {
            for (const qreal ratio : {1.0, 2.0}) {
                QTest::addRow("%d px, scale %g", side, ratio) << QSize(side, side) << ratio << QIcon::Normal;
                QTest::addRow("%d px, scale %g, disabled", side, ratio)
                    << QSize(side, side) << ratio << QIcon::Disabled;
            }
        }
    }

    void sameAsReadAtOnce()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, ratio);
        QFETCH(QIcon::Mode, mode);
        const QIcon expected = readAtOnce();
        const QIcon icon = CFileIcon::Of(kFiles);
        QVERIFY(!icon.isNull());
        // The sizes are asked for before a pixmap is, so the icon has to know them without having
        // been drawn.
        QCOMPARE(icon.availableSizes(mode), expected.availableSizes(mode));
        QCOMPARE(icon.actualSize(size, mode), expected.actualSize(size, mode));
        const QPixmap pixmap = icon.pixmap(size, ratio, mode);
        const QPixmap expectedPixmap = expected.pixmap(size, ratio, mode);
        QCOMPARE(pixmap.size(), expectedPixmap.size());
        QCOMPARE(pixmap.devicePixelRatio(), expectedPixmap.devicePixelRatio());
        QCOMPARE(pixmap.toImage(), expectedPixmap.toImage());
        QCOMPARE(painted(icon, size, ratio, mode), painted(expected, size, ratio, mode));
    }
};

QTEST_MAIN(TestFileIcon)
#include "tst_fileicon.moc"
