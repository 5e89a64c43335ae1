// Input aimed at a window while a long command runs in it: dropped, never kept for later.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace runtime {

// While it lives, every click, key, wheel turn, shortcut and drop aimed at the window or a
// control in it is thrown away before it reaches them. Other windows (a progress window over
// it, too) get their input as usual; painting and timers go on.
class InputDrop : public QObject {
public:
    explicit InputDrop(QWidget* window);
    ~InputDrop() override;
    InputDrop(const InputDrop&) = delete;
    InputDrop& operator=(const InputDrop&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool isInWindow(QObject* receiver) const;

    QPointer<QWidget> window_;
};

}  // namespace runtime
