// The tray icon and its menu, on the user interface thread.
#include "TrayIcon.h"

#include "Main.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace {

// Grey for OFF and green for ON fill the square; red fills only the recording dot. drawPicture
// treats Recording as not Off, so the recording picture is always green under its dot.
const QColor OffColour(128, 128, 128);
const QColor OnColour(0, 160, 60);
const QColor RecordColour(220, 0, 0);

// One picture of the icon at `size` pixels: the state's colour in a square with a white arrow
// from the left to the right side (sound in, sound out), the red dot of a recording below right.
QPixmap drawPicture(int size, TTrayIcon::State state)
{
    // The picture is made transparent first, so the rounded corners let the tray's own background
    // show through.
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(state == TTrayIcon::State::Off ? OffColour : OnColour);
    // Every length is a fraction of the size, so each size drawn by pictureOf has the same shape.
    // The corner radius is 15%, which is 2.4 pixels at size 16.
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.15, s * 0.15);

    QPainterPath arrow;
    arrow.moveTo(s * 0.18, s * 0.42);
    arrow.lineTo(s * 0.55, s * 0.42);
    arrow.lineTo(s * 0.55, s * 0.25);
    arrow.lineTo(s * 0.85, s * 0.50);
    arrow.lineTo(s * 0.55, s * 0.75);
    arrow.lineTo(s * 0.55, s * 0.58);
    arrow.lineTo(s * 0.18, s * 0.58);
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);

    // At 16 pixels the dot's box starts at 8.32 and is 7.36 wide, so it ends at 15.68, inside the
    // picture. Its white rim, 1/16 of the size, separates it from the arrow.
    if (state == TTrayIcon::State::Recording) {
        painter.setBrush(RecordColour);
        painter.setPen(QPen(Qt::white, s / 16));
        painter.drawEllipse(QRectF(s * 0.52, s * 0.52, s * 0.46, s * 0.46));
    }
    return picture;
}

}  // namespace

// The menu actions click the form's own buttons instead of changing any state here. That way the
// form's handlers run, and the buttons' toggled signals come back to refresh.
TTrayIcon::TTrayIcon(TMainForm& form) : FForm(form)
{
    setObjectName("TrayIcon");
    FIcon = new QSystemTrayIcon(this);
    // The menu is made without a parent, which is why the destructor deletes it.
    FMenu = new QMenu;
    FMenu->setObjectName("TrayMenu");

    FOnOff = FMenu->addAction("ON/OFF");
    FOnOff->setObjectName("actTrayOnOff");
    FOnOff->setCheckable(true);
    connect(FOnOff, &QAction::triggered, this, [this] { FForm.ckActive->click(); });

    FRecord = FMenu->addAction("Record");
    FRecord->setObjectName("actTrayRecord");
    FRecord->setCheckable(true);
    connect(FRecord, &QAction::triggered, this, [this] { FForm.SpeedButton14->click(); });

    FShowHide = FMenu->addAction("Show window");
    FShowHide->setObjectName("actTrayShowHide");
    connect(FShowHide, &QAction::triggered, this, &TTrayIcon::toggleWindow);

    FMenu->addSeparator();
    FPreferences = FMenu->addAction("Preferences...");
    FPreferences->setObjectName("actTrayPreferences");
    connect(FPreferences, &QAction::triggered, &FForm, &TMainForm::showPreferences);

    FMenu->addSeparator();
    FQuit = FMenu->addAction("Quit");
    FQuit->setObjectName("actTrayQuit");
    connect(FQuit, &QAction::triggered, this, &TTrayIcon::quit);

    FIcon->setContextMenu(FMenu);
    // Only Trigger, a plain click, toggles the window; every other activation reason is ignored.
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger)
            toggleWindow();
    });

    // The icon follows the ON/OFF and record buttons, however they were pressed.
    connect(FForm.ckActive, &QPushButton::toggled, this, &TTrayIcon::refresh);
    connect(FForm.SpeedButton14, &QToolButton::toggled, this, &TTrayIcon::refresh);
    // The filter watches the form's Show and Hide events. These keep the Show/Hide caption and the
    // quit-on-close rule in step.
    FForm.installEventFilter(this);
    FForm.Tray = this;

    // refresh runs before show, so the icon never appears without a picture.
    refresh();
    FIcon->show();
}

TTrayIcon::~TTrayIcon()
{
    FForm.removeEventFilter(this);
    // Tray is cleared only if the form still points at this object.
    if (FForm.Tray == this)
        FForm.Tray = nullptr;
    delete FMenu;
}

bool TTrayIcon::available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon TTrayIcon::pictureOf(State state)
{
    QIcon icon;
    // Six sizes are drawn so the tray can pick the one nearest its own size.
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(drawPicture(size, state));
    return icon;
}

void TTrayIcon::refresh()
{
    // Recording takes precedence over ON/OFF: the record button alone gives Recording even while
    // OFF. Off results only when both buttons are unchecked.
    State state = State::Off;
    if (FForm.ckActive->isChecked())
        state = FForm.SpeedButton14->isChecked() ? State::Recording : State::On;
    else if (FForm.SpeedButton14->isChecked())
        state = State::Recording;
    // The icon is redrawn only when the state changes, or on the first call. On that first call
    // the icon is still null and FState already equals its starting value, Off.
    if (state != FState || FIcon->icon().isNull()) {
        FState = state;
        FIcon->setIcon(pictureOf(state));
    }
    // The words are in Off, On, Recording order, because the enum's value is used as the index.
    const char* const words[] = {"OFF", "ON", "ON, recording"};
    QString tip = QString("Veltrane: %1").arg(words[int(state)]);
    if (state == State::Recording && !FForm.ckActive->isChecked())
        tip = "Veltrane: OFF, recording";
    // A route text of several lines is added as one extra tooltip line, with its lines joined by
    // ", ".
    if (const QString route = FForm.routeStatusText(); !route.isEmpty())
        tip += "\n" + QString(route).replace('\n', ", ");
    FIcon->setToolTip(tip);

    FOnOff->setChecked(FForm.ckActive->isChecked());
    FRecord->setChecked(FForm.SpeedButton14->isChecked());
    FShowHide->setText(FForm.isVisible() ? "Hide window" : "Show window");
}

void TTrayIcon::hideToTray()
{
    // A dialog closed while the window is hidden must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    FForm.hide();
}

void TTrayIcon::toggleWindow()
{
    if (FForm.isVisible())
        hideToTray();
    else
        FForm.showFromOutside();
}

void TTrayIcon::quit()
{
    // Quitting is set before close(), so it already holds while the form handles that close.
    // QCoreApplication::quit then ends the event loop.
    FForm.Quitting = true;
    FForm.close();
    QCoreApplication::quit();
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    // Only the form's Show and Hide events lead to refresh. Every event is still passed on to the
    // base filter and none is consumed.
    if (watched == &FForm && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // Shown, closing the window ends the program again (unless the option keeps it).
        if (event->type() == QEvent::Show)
            QApplication::setQuitOnLastWindowClosed(true);
        refresh();
    }
    return QObject::eventFilter(watched, event);
}
