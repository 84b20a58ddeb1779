// The main window's report of the running route: its delay from input to output and its
// drop-outs since ON, read from the route about once a second. The window's layout is fixed, so
// the figures go where nothing else is shown: the ON/OFF button's hint, and the credit label's
// place while no recording uses it. The tray and the session bus read the same figures.
#include "Main.h"

#include "TrayIcon.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

void TMainForm::buildRouteStatusTimer()
{
    FCreditCaption = Label11->text();
    RouteStatusTimer = new QTimer(this);
    RouteStatusTimer->setObjectName("RouteStatusTimer");
    RouteStatusTimer->setInterval(1000);
    connect(RouteStatusTimer, &QTimer::timeout, this, [this] { showRouteStatus(); });
    RouteStatusTimer->start();
    // OFF puts the credit back at once.
    connect(ckActive, &QPushButton::toggled, this, [this] { showRouteStatus(); });
}

vt::engine::TRouteStatus TMainForm::routeStatus() const
{
    if (!ckActive->isChecked())
        return {};
    return Route.status(Chain.latencyFrames());
}

QString TMainForm::routeStatusText() const
{
    const vt::engine::TRouteStatus status = routeStatus();
    if (!status.Known)
        return {};
    return QString("Delay %1 ms\n%2 drop-out%3 since ON")
        .arg(status.DelayMs, 0, 'f', 1)
        .arg(status.DropOuts)
        .arg(status.DropOuts == 1 ? "" : "s");
}

void TMainForm::showRouteStatus()
{
    const vt::engine::TRouteStatus status = routeStatus();
    const QString text = routeStatusText();
    ckActive->setToolTip(status.Known ? QString("%1 (the server %2 ms, the capture block and queue %3 ms, "
                                                "plug-ins %4 ms)")
                                            .arg(QString(text).replace('\n', ", "))
                                            .arg(status.ServerMs, 0, 'f', 1)
                                            .arg(status.QueueMs, 0, 'f', 1)
                                            .arg(status.PluginMs, 0, 'f', 1)
                                      : QString());
    // A recording shows its time and size there instead.
    if (!isRecording()) {
        const QString shown = text.isEmpty() ? FCreditCaption : text;
        if (Label11->text() != shown)
            Label11->setText(shown);
    }
    if (Tray)
        Tray->refresh();
}
