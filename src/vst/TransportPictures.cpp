#include "TransportPictures.h"

#include "ContrastInk.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

#include <map>
#include <utility>

namespace vt::vst {

namespace {

// The pictures' own colours: a dark grey stop and pause, a green start.
QColor ownColour(int image)
{
    return image == 1 ? QColor(20, 130, 40) : QColor(40, 40, 40);
}

QIcon drawPicture(int image, const QColor& ink)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (image) {
    case 0: // stop
        p.setBrush(ink);
        p.drawRect(QRectF(3, 3, 10, 10));
        break;
    case 1: // start
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)}));
        break;
    default: // pause
        p.setBrush(ink);
        p.drawRect(QRectF(3, 2, 4, 12));
        p.drawRect(QRectF(9, 2, 4, 12));
        break;
    }
    return QIcon(pixmap);
}

}  // namespace

QIcon TransportPicture(int image, const QColor& background)
{
    // Drawn once for each picture and ink. A new icon at every Start and Stop would leave its
    // rendered copies in Qt's pixmap cache until they age out: a few kilobytes more after each
    // ON/OFF cycle. There are at most two inks for each picture (its own colour, black or
    // white). Never destroyed, so no pixmap outlives the application object.
    image = image == 0 || image == 1 ? image : 2;
    const QColor ink = ContrastingInk(background, ownColour(image));
    static auto* const pictures = new std::map<std::pair<int, QRgb>, QIcon>;
    const auto key = std::make_pair(image, ink.rgb());
    auto found = pictures->find(key);
    if (found == pictures->end())
        found = pictures->emplace(key, drawPicture(image, ink)).first;
    return found->second;
}

}  // namespace vt::vst
