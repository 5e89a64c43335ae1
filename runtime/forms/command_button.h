// A push button whose caption wraps onto several lines when it is wider than the button, as
// command buttons do on Windows.
#pragma once

#include <QPushButton>

namespace runtime {

class CommandButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace runtime
