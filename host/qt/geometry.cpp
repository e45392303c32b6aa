#include "geometry.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <algorithm>

namespace geometry {

namespace {

int ceiling(int desktopSide) {
    return std::max(kMinCeiling, 2 * std::max(desktopSide, 0));
}

}  // namespace

QSize clampSize(const QSize& wanted, const QRect& desktop) {
    return QSize(std::clamp(wanted.width(), 1, ceiling(desktop.width())),
                 std::clamp(wanted.height(), 1, ceiling(desktop.height())));
}

QPoint clampPosition(const QPoint& wanted, const QRect& desktop) {
    int w = std::max(desktop.width(), 0);
    int h = std::max(desktop.height(), 0);
    return QPoint(std::clamp(wanted.x(), desktop.left() - w, desktop.left() + 2 * w),
                  std::clamp(wanted.y(), desktop.top() - h, desktop.top() + 2 * h));
}

QRect virtualDesktop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->virtualGeometry() : QRect();
}

}  // namespace geometry
