// The fit is made at the show event, before the window is mapped, so a window that does not fit
// never appears off its screen first; Qt's screen signals bring the later changes.
#include "screen_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace runtime {
namespace {

// The start along one axis: pulled back from the far edge first, then from the near one, so a
// window larger than the area starts at its near edge.
int placeAlong(int start, int length, int areaStart, int areaLength)
{
    return std::max(std::min(start, areaStart + areaLength - length), areaStart);
}

}  // namespace

QPoint placeInside(const QRect& frame, const QRect& available)
{
    return {placeAlong(frame.x(), frame.width(), available.x(), available.width()),
            placeAlong(frame.y(), frame.height(), available.y(), available.height())};
}

ScreenFit::ScreenFit(QWidget* window) : QObject(window), window_(window)
{
    window_->installEventFilter(this);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Show) {
        // The native window exists from the first show on, and with it its screen signal.
        if (!following_ && window_->windowHandle() != nullptr) {
            following_ = true;
            connect(window_->windowHandle(), &QWindow::screenChanged, this,
                    &ScreenFit::followScreen);
            followScreen(window_->windowHandle()->screen());
        } else {
            fit();
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScreenFit::followScreen(QScreen* screen)
{
    disconnect(screenArea_);
    if (screen != nullptr) {
        screenArea_ = connect(screen, &QScreen::availableGeometryChanged, this, &ScreenFit::fit);
    }
    fit();
}

void ScreenFit::fit()
{
    const QScreen* screen = window_->screen();
    if (screen == nullptr) {
        return;
    }
    // The frame, where the window system has told its size; pos() is the frame's corner too.
    const QRect frame = window_->frameGeometry();
    const QPoint place = placeInside(frame, screen->availableGeometry());
    if (place != frame.topLeft()) {
        window_->move(place);
    }
}

}  // namespace runtime
