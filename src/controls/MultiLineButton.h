#pragma once

#include <QPushButton>

namespace vt::ui {

// Push button whose caption wraps onto several lines when it is wider than the button.
class TMultiLineButton : public QPushButton
{
    Q_OBJECT

public:
    explicit TMultiLineButton(const QString& caption, QWidget* parent = nullptr);

    QString Caption() const { return FCaption; }
    void setCaption(const QString& caption);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rewrap();

    QString FCaption;
};

}  // namespace vt::ui
