#include "TransportPictures.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace vt::vst {

QIcon TransportPicture(int image)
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

}  // namespace vt::vst
