// A top-level window kept whole on its screen: where its stored place does not fit (a scale
// factor, a small screen, a screen unplugged), it moves just enough to lie inside.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QRect>

class QScreen;
class QWidget;

namespace runtime {

// Where a window whose frame is this goes to lie inside the available area: where it is, where
// it fits; moved just enough along each side that overhangs; at the area's near edge where it is
// larger than the area, so its top-left corner shows.
QPoint placeInside(const QRect& frame, const QRect& available);

// Owned by the window. Each time the window is shown, and whenever its screen changes or the
// screen's available area does (a panel, a resolution, the screen gone), the window is moved
// onto its screen's available area as placeInside says. A window that fits is never moved.
class ScreenFit : public QObject {
public:
    explicit ScreenFit(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followScreen(QScreen* screen);
    void fit();

    QWidget* const window_;
    bool following_ = false;
    QMetaObject::Connection screenArea_;
};

}  // namespace runtime
