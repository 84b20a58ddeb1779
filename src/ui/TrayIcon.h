// The program's icon in the desktop's tray: the state at a glance and a menu to drive it.
#pragma once

#include <QIcon>
#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class TMainForm;

// The tray icon of the main window: OFF, ON and recording each have their picture and tooltip;
// its menu has ON/OFF, Record, Show/Hide window, Preferences... and Quit. A click on the icon
// shows or hides the window. Where the desktop has no tray, the icon waits for one and the
// window behaves as it does without it.
class TTrayIcon : public QObject
{
    Q_OBJECT

public:
    enum class State { Off, On, Recording };

    explicit TTrayIcon(TMainForm& form);
    ~TTrayIcon() override;

    // The desktop has a tray to show the icon in now.
    static bool available();
    // The picture of a state: a grey square when OFF, green when ON, and a red dot in its lower
    // right corner while recording.
    static QIcon pictureOf(State state);

    State state() const { return FState; }
    QSystemTrayIcon* icon() const { return FIcon; }
    QMenu* menu() const { return FMenu; }

    // Follows the window: the state shown, the menu's check marks and captions.
    void refresh();
    // Hides the window into the tray; the program runs on until Quit (or the window's own close
    // once it is shown again).
    void hideToTray();
    void toggleWindow();
    void quit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TMainForm& FForm;
    QSystemTrayIcon* FIcon;
    QMenu* FMenu;
    QAction* FOnOff;
    QAction* FRecord;
    QAction* FShowHide;
    QAction* FPreferences;
    QAction* FQuit;
    State FState = State::Off;
};
