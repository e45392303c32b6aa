// Drag regions: elements of a page that move its window when pressed and maximize it when
// double-clicked (page/drag_regions.js marks them). The page script runs in the relay's
// world and writes its requests to the console under the context's secret, so that no
// page script can make them; the host carries one out only while the main mouse button is
// down, as a press on the region leaves it.
#pragma once

#include <QtCore/QString>

class QWidget;

namespace drag_regions {

// The page script for the relay's world of a context with this secret.
QString script(const QString& secret);

// Takes the console line `text` when it is a drag request of a context with this secret,
// and carries it out on `window` when the page's origin is `trusted`: a page the program
// does not trust does not move its windows. False (nothing done) for any other line.
bool take(QWidget& window, const QString& secret, const QString& text, bool trusted);

}  // namespace drag_regions
