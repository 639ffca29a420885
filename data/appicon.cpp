#include "appicon.h"

#include <QImageReader>
#include <QPixmap>
#include <QString>

namespace sarvalon {
QIcon appIcon(int largest)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        if (size > largest)
            break;
        QImageReader reader(QStringLiteral(":/sarvalon/icons/%1x%1/org.sarvalon.Sarvalon.png").arg(size), "png");
        // With format detection on, Qt first asks every image-format plugin whether it reads PNG,
        // which loads them all; off, the built-in PNG reader is used straight away.
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}
} // namespace sarvalon
