/*
 * Keeps a push button's caption wrapped to the button's current width. The full caption is kept
 * apart from the text the button shows. Each caption change, resize or font change rebuilds the
 * shown lines from it, so the shown text is always derived and should not be set directly.
 */
#include "MultiLineButton.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>

namespace vt::ui {

TMultiLineButton::TMultiLineButton(const QString& caption, QWidget* parent)
    : QPushButton(parent), FCaption(caption)
{
    rewrap();
}

void TMultiLineButton::setCaption(const QString& caption)
{
    FCaption = caption;
    rewrap();
}

void TMultiLineButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    rewrap();
}

void TMultiLineButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rewrap();
}

// Greedy word wrap into the button's width less a small margin on each side.
void TMultiLineButton::rewrap()
{
    const QFontMetrics metrics(font());
    const int room = width() - 6;
    QStringList lines;
    QString line;
    for (const QString& word : FCaption.split(' ', Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + ' ' + word;
        // A break only happens after a word already on the line, so a single word wider than the
        // room still gets a line of its own instead of an empty line. Runs of spaces collapse,
        // because empty pieces are skipped.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > room) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty())
        lines << line;
    QPushButton::setText(lines.join('\n'));
}

}  // namespace vt::ui
