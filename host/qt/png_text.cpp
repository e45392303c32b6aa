#include "png_text.h"

#include <QtCore/QBuffer>

namespace png_text {

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString base64(const QImage& image) {
    return QString::fromLatin1(png(image).toBase64());
}

QImage decode(const QString& text) {
    QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || bytes.decoded.isEmpty()) {
        return QImage();
    }
    return QImage::fromData(bytes.decoded);
}

}  // namespace png_text
