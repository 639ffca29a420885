#pragma once

// A window's place as X11's own tools print it: its client area (xwininfo) and the frame the
// window manager reported around it (xprop's _NET_FRAME_EXTENTS: left, right, top, bottom).
#include <QMargins>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

inline QRect clientFromXwininfo(const QString &info)
{
    const auto value = [&](const QString &label) {
        const QRegularExpression line(QStringLiteral("^\\s*") + label + QStringLiteral(":\\s*(-?\\d+)$"),
                                      QRegularExpression::MultilineOption);
        return line.match(info).captured(1).toInt();
    };
    return {value(QStringLiteral("Absolute upper-left X")), value(QStringLiteral("Absolute upper-left Y")),
            value(QStringLiteral("Width")), value(QStringLiteral("Height"))};
}

inline QMargins frameFromExtents(const QString &xprop)
{
    const QStringList sides = xprop.section(u'=', 1).split(u',');
    const auto side = [&](int i) { return sides.value(i).trimmed().toInt(); };
    return {side(0), side(2), side(1), side(3)};
}
