#include "MyTrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace {

// Style of one track bar: the application's style with the thumb as thick as ThumbLength.
class TTrackBarStyle : public QProxyStyle
{
public:
    explicit TTrackBarStyle(const TMyTrackBar* bar)
        : FBar(bar)
    {
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_SliderThickness || metric == PM_SliderControlThickness)
            return FBar->ThumbLength();
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    const TMyTrackBar* FBar;
};

bool isNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

TMyTrackBar::TMyTrackBar(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    // The common track bar's own defaults; the windows set their ranges and steps.
    setRange(0, 10);
    setSingleStep(1);
    setPageStep(2);
    setTickInterval(1);
    setTickPosition(QSlider::NoTicks);

    // The thumb scales with the screen's dots per inch: 20 at 96, 25 at 120, 30 at 144.
    const QScreen* s = screen();
    const double dpi = s ? s->logicalDotsPerInch() : 96.0;
    FThumbLength = std::max(1, static_cast<int>(std::floor(dpi / 96.0 * 20.0)));
    FStyle = std::make_unique<TTrackBarStyle>(this);
    setStyle(FStyle.get());

    connect(this, &QAbstractSlider::actionTriggered, this, &TMyTrackBar::onActionTriggered);
    connect(this, &QAbstractSlider::valueChanged, this, &TMyTrackBar::onValueChanged);
    connect(this, &QAbstractSlider::sliderReleased, this, &TMyTrackBar::onSliderReleased);
    connect(this, &QAbstractSlider::sliderPressed, this, &TMyTrackBar::showPositionTip);
    connect(this, &QAbstractSlider::sliderMoved, this, &TMyTrackBar::showPositionTip);
}

TMyTrackBar::~TMyTrackBar()
{
    // Leave the style before it goes, so nothing draws or polishes through a dead style.
    setStyle(nullptr);
}

void TMyTrackBar::setMin(int value)
{
    setMinimum(value);
}

void TMyTrackBar::setMax(int value)
{
    setMaximum(value);
}

void TMyTrackBar::setPosition(int value)
{
    // QAbstractSlider clamps and reports only a changed value; onValueChanged runs OnChange.
    setValue(value);
}

void TMyTrackBar::setOrientation(Qt::Orientation value)
{
    QSlider::setOrientation(value);
    // A vertical bar has Min at the top, as the common track bar has.
    setInvertedAppearance(value == Qt::Vertical);
}

void TMyTrackBar::setThumbLength(int value)
{
    value = std::max(value, 1);
    if (value == FThumbLength)
        return;
    FThumbLength = value;
    updateGeometry();
    update();
}

int TMyTrackBar::MiddleValue() const
{
    const double middle = Min() <= 0 ? (static_cast<double>(Min()) + Max()) / 2.0 : Max() / 2.0;
    return vt::ui::RoundHalfEven(middle);
}

void TMyTrackBar::scrollNotification(qint16 scrollCode)
{
    emit OnChange(this);
    emit OnChangeDetail(this, scrollCode);
}

void TMyTrackBar::onActionTriggered(int action)
{
    qint16 code;
    switch (action) {
    case SliderSingleStepAdd: code = TB_LINEDOWN; break;
    case SliderSingleStepSub: code = TB_LINEUP; break;
    case SliderPageStepAdd: code = TB_PAGEDOWN; break;
    case SliderPageStepSub: code = TB_PAGEUP; break;
    case SliderToMinimum: code = TB_TOP; break;
    case SliderToMaximum: code = TB_BOTTOM; break;
    case SliderMove: code = TB_THUMBTRACK; break;
    default: return;
    }
    // The slider stores the new value only after this signal; store it now so the handlers
    // read the position the action gives, as after the control's own processing.
    FInUserAction = true;
    setValue(sliderPosition());
    FInUserAction = false;
    scrollNotification(code);
}

void TMyTrackBar::onValueChanged(int)
{
    // A user action reports through its notification; only a change made by code runs here.
    if (!FInUserAction)
        emit OnChange(this);
}

void TMyTrackBar::onSliderReleased()
{
    QToolTip::hideText();
    scrollNotification(TB_THUMBPOSITION);
    scrollNotification(TB_ENDTRACK);
}

void TMyTrackBar::showPositionTip()
{
    if (!FTooltips)
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // Above a horizontal thumb, left of a vertical one.
    const QPoint anchor = orientation() == Qt::Horizontal
        ? QPoint(thumb.left(), thumb.top() - 24)
        : QPoint(thumb.left() - 32, thumb.top());
    QToolTip::showText(mapToGlobal(anchor), QString::number(sliderPosition()), this);
}

void TMyTrackBar::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    // A sideways wheel is not this bar's; a phase marker of a touchpad gesture carries no step.
    if (delta.y() == 0) {
        event->ignore();
        return;
    }
    // One line step per event whatever its size; turned away from the user it raises the value
    // (moves the thumb up or right), as on the desktop.
    const qint64 step = delta.y() > 0 ? raiseSign() * qint64(LineSize()) : -raiseSign() * qint64(LineSize());
    const qint64 target = std::clamp<qint64>(Position() + step, std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max());
    setPosition(static_cast<int>(target));
    emit OnChangeDetail(this, TB_ENDTRACK);
    event->accept();
}

void TMyTrackBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mouseDoubleClickEvent(event);
        return;
    }
    // A bar with Tag 0 drops the double-click; it is not a second press either.
    event->accept();
    if (FTag == 0)
        return;
    // Back to the middle. The double-click is not also a press: paging or grabbing from the new
    // thumb position would move the bar away from the middle again.
    setPosition(MiddleValue());
    emit OnChangeDetail(this, TB_ENDTRACK);
}

void TMyTrackBar::mousePressEvent(QMouseEvent* event)
{
    QSlider::mousePressEvent(event);
    FGrooveHeld = event->button() == Qt::LeftButton && !isSliderDown() && repeatAction() != SliderNoAction;
}

void TMyTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    const bool endPaging = FGrooveHeld && event->button() == Qt::LeftButton;
    if (endPaging)
        FGrooveHeld = false;
    QSlider::mouseReleaseEvent(event);
    // Paging by a held press on the groove ends with the end-of-track notification.
    if (endPaging)
        scrollNotification(TB_ENDTRACK);
}

int TMyTrackBar::raiseSign() const
{
    // A vertical bar has Min at the top: its value rises towards Min.
    return orientation() == Qt::Vertical && invertedAppearance() ? -1 : 1;
}

void TMyTrackBar::keyPressEvent(QKeyEvent* event)
{
    // The desktop's keys: Up, Right and Page Up raise the value (the thumb goes up or right),
    // Down, Left and Page Down lower it; Home goes to the lowest value, End to the highest.
    const bool towardsMax = raiseSign() > 0;
    const SliderAction raiseLine = towardsMax ? SliderSingleStepAdd : SliderSingleStepSub;
    const SliderAction lowerLine = towardsMax ? SliderSingleStepSub : SliderSingleStepAdd;
    const SliderAction raisePage = towardsMax ? SliderPageStepAdd : SliderPageStepSub;
    const SliderAction lowerPage = towardsMax ? SliderPageStepSub : SliderPageStepAdd;
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up: action = raiseLine; break;
    case Qt::Key_Left:
    case Qt::Key_Down: action = lowerLine; break;
    case Qt::Key_PageUp: action = raisePage; break;
    case Qt::Key_PageDown: action = lowerPage; break;
    case Qt::Key_Home: action = towardsMax ? SliderToMinimum : SliderToMaximum; break;
    case Qt::Key_End: action = towardsMax ? SliderToMaximum : SliderToMinimum; break;
    default: QSlider::keyPressEvent(event); return;
    }
    triggerAction(action);
    event->accept();
}

void TMyTrackBar::keyReleaseEvent(QKeyEvent* event)
{
    if (isNavigationKey(event->key())) {
        event->accept();
        if (!event->isAutoRepeat())
            scrollNotification(TB_ENDTRACK);
        return;
    }
    QSlider::keyReleaseEvent(event);
}
