// Images as the request channel carries them: the bytes of a PNG file in base64.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace png_text {

QByteArray png(const QImage& image);
QString base64(const QImage& image);
// The image of a PNG (or another format Qt reads) in base64; a null image when the text
// is not base64 or its bytes are no image.
QImage decode(const QString& text);

}  // namespace png_text
