#include "TransportPictures.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace vt::vst {

namespace {

QIcon drawPicture(int image)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (image) {
    case 0: // stop
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(QRectF(3, 3, 10, 10));
        break;
    case 1: // start
        p.setBrush(QColor(20, 130, 40));
        p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)}));
        break;
    default: // pause
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(QRectF(3, 2, 4, 12));
        p.drawRect(QRectF(9, 2, 4, 12));
        break;
    }
    return QIcon(pixmap);
}

}  // namespace

QIcon TransportPicture(int image)
{
    // Drawn once. A new icon at every Start and Stop would leave its rendered copies in Qt's
    // pixmap cache until they age out: a few kilobytes more after each ON/OFF cycle. Never
    // destroyed, so no pixmap outlives the application object.
    static const QIcon* const pictures = new QIcon[3]{drawPicture(0), drawPicture(1), drawPicture(2)};
    return pictures[image == 0 || image == 1 ? image : 2];
}

}  // namespace vt::vst
