#include "appicon.h"

#include <QPixmap>
#include <QString>

namespace sarvalon {
QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap(QStringLiteral(":/sarvalon/icons/%1x%1/org.sarvalon.Sarvalon.png").arg(size), "PNG"));
    return icon;
}
} // namespace sarvalon
