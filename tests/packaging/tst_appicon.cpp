#include "appicon.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

#include <link.h>

namespace {
// Shared objects in the process whose path contains `part`: those dlopen() mapped, not
// files that Qt only opened to read plugin metadata.
QStringList loadedObjects(const char *part)
{
    struct Search { const char *part; QStringList found; } search{part, {}};
    dl_iterate_phdr([](dl_phdr_info *info, size_t, void *data) {
        auto *s = static_cast<Search *>(data);
        if (info->dlpi_name && std::strstr(info->dlpi_name, s->part))
            s->found << QString::fromLocal8Bit(info->dlpi_name);
        return 0;
    }, &search);
    return search.found;
}

// A 1x1 GIF: Qt reads GIF only through the plugin in plugins/imageformats/.
const QByteArray kGif = QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                                            "010001000002024401003b");
} // namespace

class TestAppIcon : public QObject
{
    Q_OBJECT
private slots:
    void holdsEveryRenderedSize();
    void pixmapIsDrawnAtItsOwnSize_data();
    void pixmapIsDrawnAtItsOwnSize();
    void loadsNoImageFormatPlugin();
};

void TestAppIcon::holdsEveryRenderedSize()
{
    const QList<QSize> expected{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    QCOMPARE(sarvalon::appIcon().availableSizes(), expected);
}

void TestAppIcon::pixmapIsDrawnAtItsOwnSize_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestAppIcon::pixmapIsDrawnAtItsOwnSize()
{
    QFETCH(int, size);
    const QImage image = sarvalon::appIcon().pixmap(QSize(size, size), 1.0).toImage();
    QCOMPARE(image.size(), QSize(size, size));
    // Inside the sheet, between the topic line and the first term, at every size: the PNG
    // is this icon's, not blank or rendered from something else.
    QCOMPARE(image.pixelColor(size / 4, size / 4).toRgb(), QColor(192, 255, 192));
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void TestAppIcon::loadsNoImageFormatPlugin()
{
    const QIcon icon = sarvalon::appIcon();
    for (const QSize &size : icon.availableSizes())
        QVERIFY(!icon.pixmap(size).isNull());
    QCOMPARE(loadedObjects("/imageformats/"), QStringList());

    // The probe sees a plugin once one is loaded.
    QVERIFY(!QImage::fromData(kGif, "GIF").isNull());
    QVERIFY(!loadedObjects("/imageformats/").isEmpty());
}

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
