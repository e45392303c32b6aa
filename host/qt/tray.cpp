#include "tray.h"

#include <QtCore/QDir>
#include <QtCore/QJsonObject>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include "log.h"
#include "menu_tree.h"
#include "png_text.h"
#include "vynwebview.h"

namespace {

const char* reasonName(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return "click";
        case QSystemTrayIcon::DoubleClick:
            return "double_click";
        case QSystemTrayIcon::MiddleClick:
            return "middle_click";
        case QSystemTrayIcon::Context:
            return "context";
        case QSystemTrayIcon::Unknown:
            break;
    }
    return "unknown";
}

// The icon a request names: an image file by its absolute path, or a PNG in base64 (which
// never starts with a separator: a PNG's base64 starts with "iVBOR").
bool readIcon(HostRequest& request, QIcon& icon) {
    QString text;
    if (!request.text("icon", text)) {
        return false;
    }
    QImage image = QDir::isAbsolutePath(text) ? QImage(text) : png_text::decode(text);
    if (image.isNull()) {
        return request.fail(
            QDir::isAbsolutePath(text)
                ? QStringLiteral("tray: cannot read an image from %1").arg(text)
                : QStringLiteral(
                      "tray: member \"icon\" must be the absolute path of an image file or a "
                      "PNG in base64"));
    }
    icon = QIcon(QPixmap::fromImage(image));
    return true;
}

}  // namespace

Tray::Tray(EventSink sink) : sink_(std::move(sink)) {}

Tray::~Tray() {
    remove();
}

void Tray::addRequests(HostRequests& requests) {
    requests.add(protocol::HostOp::Tray,
                 [this](HostRequest& request, const HostRequests::Reply& reply) {
                     this->request(request, reply);
                 });
}

void Tray::remove() {
    if (icon_ != nullptr) {
        icon_->hide();
    }
    icon_.reset();
    items_.reset();
    menu_.reset();
    tree_.reset();
}

int Tray::changeItem(const QString& id, const MenuItemChange& change) {
    if (items_ != nullptr) {
        items_->change(id, change);
    }
    return tree_ != nullptr ? tree_->change(id, change) : 0;
}

void Tray::request(HostRequest& request, const HostRequests::Reply& reply) {
    bool removing = false;
    QIcon icon;
    QString tooltip;
    std::shared_ptr<MenuTree> tree;
    if (!request.optionalBoolean("remove", removing) ||
        (request.has("icon") && !readIcon(request, icon)) ||
        !request.optionalText("tooltip", tooltip)) {
        return HostRequests::refuse(reply, request.error());
    }
    QJsonValue menu = request.members().value(QStringLiteral("menu"));
    if (request.has("menu") && !menu.isNull()) {
        QString error;
        tree = MenuTree::parse(menu, error);
        if (tree == nullptr) {
            return HostRequests::refuse(reply, QStringLiteral("tray: ") + error);
        }
    }
    if (removing) {
        remove();
        return HostRequests::answer(reply, QJsonObject{{"shown", false}});
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return HostRequests::refuse(
            reply, QStringLiteral("tray: not available: the desktop has no system tray (neither "
                                  "a StatusNotifierItem host nor an X11 system tray)"));
    }
    if (icon_ == nullptr && icon.isNull()) {
        return HostRequests::refuse(reply, QStringLiteral("tray: member \"icon\" is missing"));
    }
    if (icon_ == nullptr) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             sink_(VYN_EVENT_TRAY_CLICKED,
                                   QJsonObject{{"wv", 0}, {"reason", reasonName(reason)}});
                         });
    }
    if (!icon.isNull()) {
        icon_->setIcon(icon);
    }
    if (request.has("tooltip")) {
        icon_->setToolTip(tooltip);
    }
    if (request.has("menu")) {
        icon_->setContextMenu(nullptr);
        items_.reset();
        menu_.reset();
        tree_ = tree;
        if (tree != nullptr && !tree->empty()) {
            menu_ = std::make_unique<QMenu>();
            items_ = std::make_unique<BuiltMenu>(
                *tree, menu_.get(), [this](const QString& id, bool checked) {
                    sink_(VYN_EVENT_MENU, QJsonObject{{"wv", 0}, {"id", id}, {"checked", checked}});
                });
            icon_->setContextMenu(menu_.get());
        }
    }
    icon_->show();
    logMessage(kLogDebug, "tray icon shown\n");
    HostRequests::answer(
        reply,
        QJsonObject{{"shown", true}, {"tooltip", icon_->toolTip()}, {"menu", menu_ != nullptr}});
}
