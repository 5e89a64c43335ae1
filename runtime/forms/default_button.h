// The default button of a window: Enter presses it wherever the focus is, except on another
// push button, which Enter presses instead.
#pragma once

#include <QObject>

class QPushButton;
class QWidget;

namespace runtime {

class DefaultButton : public QObject {
    Q_OBJECT

public:
    DefaultButton(QWidget* window, QPushButton* button);

private:
    void pressEnter();

    QWidget* window_;
    QPushButton* button_;
};

}  // namespace runtime
