/*
 * Draws the main window's button icons at run time with QPainter on transparent pixmaps. The mixer
 * icon is a 20x16 picture of three faders beside a microphone or a speaker. The record icon
 * combines four 24x24 pictures in a QIcon: a dot for off and a square for on, each in a normal and
 * a grey disabled colour. A checkable button therefore shows the square while it is checked.
 */
#include "ButtonPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vt::ui::ButtonPictures {

static QPixmap MixerPixmap(bool input)
{
    QPixmap pixmap(20, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Three faders.
    p.setPen(QPen(QColor(60, 60, 60), 1));
    // The faders stand at x 2, 6 and 10, with knob tops at 9, 4 and 7, so the three sit at
    // different levels.
    for (int i = 0; i < 3; ++i) {
        const int x = 2 + i * 4;
        p.drawLine(x, 2, x, 14);
        const int knob = (i == 1) ? 4 : (i == 0 ? 9 : 7);
        p.fillRect(x - 1, knob, 3, 3, QColor(30, 90, 200));
    }
    // The device: a microphone or a speaker.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    // Input draws a rounded capsule on a stand between x 14 and 18; output draws a closed speaker
    // path whose cone reaches x 19.
    if (input) {
        p.drawRoundedRect(QRectF(14, 2, 4, 8), 2, 2);
        p.setPen(QPen(QColor(40, 40, 40), 1));
        p.drawLine(16, 10, 16, 14);
        p.drawLine(14, 14, 18, 14);
    } else {
        QPainterPath speaker;
        speaker.moveTo(14, 6);
        speaker.lineTo(16, 6);
        speaker.lineTo(19, 3);
        speaker.lineTo(19, 13);
        speaker.lineTo(16, 10);
        speaker.lineTo(14, 10);
        speaker.closeSubpath();
        p.drawPath(speaker);
    }
    return pixmap;
}

QIcon Mixer(bool input)
{
    return QIcon(MixerPixmap(input));
}

static QPixmap RecordPixmap(const QColor& dot, bool recording)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(dot);
    // The square (14 pixels) is drawn a little smaller than the dot (16 pixels), and both stay
    // inside the 24-pixel picture.
    if (recording)
        p.drawRoundedRect(QRectF(5, 5, 14, 14), 2, 2); // stop square while recording
    else
        p.drawEllipse(QRectF(4, 4, 16, 16));
    return pixmap;
}

QIcon Record()
{
    QIcon icon;
    icon.addPixmap(RecordPixmap(QColor(210, 30, 30), false), QIcon::Normal, QIcon::Off);
    icon.addPixmap(RecordPixmap(QColor(150, 150, 150), false), QIcon::Disabled, QIcon::Off);
    // Recording: the red square of a running recording (pressing it stops).
    icon.addPixmap(RecordPixmap(QColor(230, 20, 20), true), QIcon::Normal, QIcon::On);
    icon.addPixmap(RecordPixmap(QColor(170, 170, 170), true), QIcon::Disabled, QIcon::On);
    return icon;
}

}  // namespace vt::ui::ButtonPictures
