// The range that window sizes and positions are held to: a size at least 1 and at most
// twice the virtual desktop per side (never less than kMinCeiling), a position within one
// desktop's extent beyond each of its edges. A window far larger than any screen only
// costs memory: the engine keeps buffers of the whole size.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

namespace geometry {

constexpr int kMinCeiling = 2048;

QSize clampSize(const QSize& wanted, const QRect& desktop);
QPoint clampPosition(const QPoint& wanted, const QRect& desktop);

// The virtual desktop of the running application (all screens together).
QRect virtualDesktop();

}  // namespace geometry
