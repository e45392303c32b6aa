#include "clipboard.h"

#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include "png_text.h"

namespace {

using Reply = HostRequests::Reply;

void get(HostRequest& request, const Reply& reply) {
    QString format = QStringLiteral("text");
    if (!request.optionalText("format", format)) {
        return HostRequests::refuse(reply, request.error());
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (format == QLatin1String("text")) {
        bool has = data != nullptr && data->hasText();
        return HostRequests::answer(
            reply, QJsonObject{{"format", format},
                               {"text", has ? QJsonValue(data->text()) : QJsonValue::Null}});
    }
    if (format == QLatin1String("image")) {
        QImage image = data != nullptr && data->hasImage()
                           ? qvariant_cast<QImage>(data->imageData())
                           : QImage();
        return HostRequests::answer(
            reply, QJsonObject{{"format", format},
                               {"image", image.isNull() ? QJsonValue::Null
                                                        : QJsonValue(png_text::base64(image))}});
    }
    HostRequests::refuse(
        reply, QStringLiteral("clipboard_get: member \"format\" must be \"text\" or \"image\""));
}

void set(HostRequest& request, const Reply& reply) {
    if (request.has("text") == request.has("image")) {
        return HostRequests::refuse(
            reply, QStringLiteral("clipboard_set: give one member, \"text\" or \"image\""));
    }
    QString text;
    if (request.has("text")) {
        if (!request.text("text", text)) {
            return HostRequests::refuse(reply, request.error());
        }
        QGuiApplication::clipboard()->setText(text);
        return HostRequests::answer(reply, QJsonObject{{"format", "text"}});
    }
    if (!request.text("image", text)) {
        return HostRequests::refuse(reply, request.error());
    }
    QImage image = png_text::decode(text);
    if (image.isNull()) {
        return HostRequests::refuse(
            reply,
            QStringLiteral("clipboard_set: member \"image\" must be an image (PNG) in base64"));
    }
    QGuiApplication::clipboard()->setImage(image);
    HostRequests::answer(
        reply,
        QJsonObject{{"format", "image"}, {"width", image.width()}, {"height", image.height()}});
}

}  // namespace

void addClipboardRequests(HostRequests& requests) {
    requests.add(protocol::HostOp::ClipboardGet, get);
    requests.add(protocol::HostOp::ClipboardSet, set);
}
