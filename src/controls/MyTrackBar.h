#pragma once

#include "RoundHalfEven.h"

#include <QSlider>

#include <cmath>
#include <cstdint>
#include <memory>

class QProxyStyle;

// Scroll codes of a track bar's change notification, as OnChangeDetail reports them.
enum : std::int16_t {
    TB_LINEUP = 0,
    TB_LINEDOWN = 1,
    TB_PAGEUP = 2,
    TB_PAGEDOWN = 3,
    TB_THUMBPOSITION = 4,
    TB_THUMBTRACK = 5,
    TB_TOP = 6,
    TB_BOTTOM = 7,
    TB_ENDTRACK = 8,
};

// Track bar: a slider with wheel steps, a double-click reset to the middle and a detailed change event.
class TMyTrackBar : public QSlider
{
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE setTag)

public:
    explicit TMyTrackBar(QWidget* parent = nullptr);
    ~TMyTrackBar() override;

    // Range and position. setPosition clamps into Min..Max and runs OnChange only when the
    // stored position changes; so do setMin and setMax when they move the position.
    int Min() const { return minimum(); }
    void setMin(int value);
    int Max() const { return maximum(); }
    void setMax(int value);
    int Position() const { return value(); }
    void setPosition(int value);

    // Steps: LineSize for arrows and the wheel, PageSize for Page Up/Down and groove clicks.
    // Up, Right, Page Up and the wheel turned away from the user raise the value (the thumb goes
    // up or right); Home and End go to the lowest and the highest value.
    int LineSize() const { return singleStep(); }
    void setLineSize(int value) { setSingleStep(value); }
    int PageSize() const { return pageStep(); }
    void setPageSize(int value) { setPageStep(value); }

    // Tick interval; ticks are shown only where setTickPosition asks for them.
    int Frequency() const { return tickInterval(); }
    void setFrequency(int value) { setTickInterval(value); }

    // Horizontal: Min at the left. Vertical: Min at the top, as the plug-in window expects.
    Qt::Orientation Orientation() const { return orientation(); }
    void setOrientation(Qt::Orientation value);

    // Thumb size across the groove in pixels; starts at floor(dpi / 96 * 20).
    int ThumbLength() const { return FThumbLength; }
    void setThumbLength(int value);

    int Tag() const { return FTag; }
    void setTag(int value) { FTag = value; }

    // Position tooltip while the thumb is dragged.
    bool Tooltips() const { return FTooltips; }
    void setTooltips(bool value) { FTooltips = value; }

    // Selection range: kept as a flag; no selection range is ever shown.
    bool Selection() const { return FSelection; }
    void setSelection(bool value) { FSelection = value; }

    // The middle a double-click goes to: (Min + Max) / 2 when Min <= 0, else Max / 2, halves to even.
    int MiddleValue() const;


signals:
    // Every scroll notification of the user (end of a drag included), and a set Position that
    // changes the stored position. Connect handlers with or without the sender argument.
    void OnChange(QObject* Sender);
    // After a user scroll notification (its scroll code), a wheel step or a double-click reset (TB_ENDTRACK).
    void OnChangeDetail(QObject* Sender, qint16 ScrollCode);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void scrollNotification(qint16 scrollCode); // OnChange, then OnChangeDetail
    void onActionTriggered(int action);
    void onValueChanged(int value);
    void onSliderReleased();
    void showPositionTip();
    // +1 when the value rises towards Max (horizontal bars), -1 when it rises towards Min (a
    // vertical bar with Min at the top).
    int raiseSign() const;

    int FTag = 0;
    bool FTooltips = false;
    bool FSelection = false;
    int FThumbLength = 20;
    std::unique_ptr<QProxyStyle> FStyle; // this bar's style: sizes the thumb by ThumbLength
    bool FInUserAction = false;    // a user action is setting the value: no code-change OnChange
    bool FGrooveHeld = false;      // a press on the groove is paging; its release ends the track
};
