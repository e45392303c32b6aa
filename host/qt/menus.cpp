#include "menus.h"

#include <QtCore/QJsonObject>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include "browser_window.h"
#include "log.h"
#include "vynwebview.h"

struct Menus::Window {
    QPointer<BrowserWindow> view;
    std::shared_ptr<MenuTree> own;      // null: the application menu
    std::shared_ptr<MenuTree> context;  // null: the page's own context menu
    QPointer<QMenuBar> bar;
    std::unique_ptr<BuiltMenu> barItems;
};

namespace {

// The window and the tree a request gives in "wv" and "items" (a JSON null as a null
// tree); the request's error set when either is missing or of the wrong form.
bool requestedTree(HostRequest& request, int& number, std::shared_ptr<MenuTree>& out) {
    if (!request.integer("wv", number)) {
        return false;
    }
    if (!request.has("items")) {
        return request.fail(QStringLiteral("%1: member \"items\" is missing").arg(request.op()));
    }
    QJsonValue items = request.members().value(QStringLiteral("items"));
    if (items.isNull()) {
        out = nullptr;
        return true;
    }
    QString error;
    out = MenuTree::parse(items, error);
    return out != nullptr || request.fail(QStringLiteral("%1: %2").arg(request.op(), error));
}

}  // namespace

Menus::Menus(WindowLookup window, EventSink sink)
    : window_(std::move(window)), sink_(std::move(sink)) {}

Menus::~Menus() = default;

BuiltMenu::Chosen Menus::chosenIn(int number) {
    return [this, number](const QString& id, bool checked) {
        sink_(VYN_EVENT_MENU, QJsonObject{{"wv", number}, {"id", id}, {"checked", checked}});
    };
}

void Menus::attach(BrowserWindow& window) {
    const int number = window.number();
    auto record = std::make_unique<Window>();
    record->view = &window;
    windows_[number] = std::move(record);
    connect(&window, &QObject::destroyed, this, [this, number] { windows_.erase(number); });
    connect(&window, &QWidget::customContextMenuRequested, this,
            [this, number](const QPoint& position) { popupContextMenu(number, position); });
    showBar(number);
}

void Menus::showBar(int number) {
    Window& record = *windows_.at(number);
    if (record.view == nullptr) {
        return;
    }
    const MenuTree* tree = record.own != nullptr ? record.own.get() : application_.get();
    record.barItems.reset();
    if (tree == nullptr || tree->empty()) {
        if (record.bar != nullptr) {
            record.view->layout()->setMenuBar(nullptr);
            delete record.bar;
        }
        return;
    }
    if (record.bar == nullptr) {
        // Above the page, in the window's layout: the page takes the rest of the window.
        record.bar = new QMenuBar(record.view);
        record.view->layout()->setMenuBar(record.bar);
        record.bar->show();
    }
    record.barItems = std::make_unique<BuiltMenu>(*tree, record.bar, chosenIn(number));
}

void Menus::setContextMenu(BrowserWindow& window, std::shared_ptr<MenuTree> tree) {
    Window& record = *windows_.at(window.number());
    record.context = std::move(tree);
    if (record.context == nullptr) {
        window.setContextMenuPolicy(Qt::DefaultContextMenu);
    } else if (record.context->empty()) {
        window.setContextMenuPolicy(Qt::PreventContextMenu);
    } else {
        window.setContextMenuPolicy(Qt::CustomContextMenu);
    }
}

void Menus::popupContextMenu(int number, const QPoint& position) {
    auto found = windows_.find(number);
    if (found == windows_.end() || found->second->context == nullptr ||
        found->second->view == nullptr) {
        return;
    }
    // Built afresh each time, so that it shows the tree's state now; gone once closed.
    auto* menu = new QMenu(found->second->view);
    auto* items = new BuiltMenu(*found->second->context, menu, chosenIn(number));
    items->setParent(menu);
    // Deleted from the event loop: the chosen action is triggered after the menu hides.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(found->second->view->mapToGlobal(position));
}

void Menus::addRequests(HostRequests& requests) {
    using Reply = HostRequests::Reply;
    auto windowNamed = [this](HostRequest& request, int number) -> BrowserWindow* {
        BrowserWindow* found = number == 0 ? nullptr : window_(number);
        if (found == nullptr || windows_.count(number) == 0) {
            request.fail(QStringLiteral("%1: no window %2").arg(request.op()).arg(number));
            return nullptr;
        }
        return found;
    };
    // An op of a window's tree: `apply` takes the tree of window `number` (0: the
    // application) or sets the request's error.
    using Apply = std::function<bool(HostRequest&, int, std::shared_ptr<MenuTree>)>;
    auto addTreeOp = [&requests](protocol::HostOp op, Apply apply) {
        requests.add(op, [apply](HostRequest& request, const Reply& reply) {
            int number = 0;
            std::shared_ptr<MenuTree> tree;
            if (!requestedTree(request, number, tree) || !apply(request, number, std::move(tree))) {
                return HostRequests::refuse(reply, request.error());
            }
            HostRequests::answer(reply, QJsonObject{{"wv", number}});
        });
    };
    addTreeOp(protocol::HostOp::Menu, [this, windowNamed](HostRequest& request, int number,
                                                          std::shared_ptr<MenuTree> tree) {
        if (number == 0) {
            application_ = std::move(tree);
            for (auto& entry : windows_) {
                if (entry.second->own == nullptr) {
                    showBar(entry.first);
                }
            }
            return true;
        }
        if (windowNamed(request, number) == nullptr) {
            return false;
        }
        windows_.at(number)->own = std::move(tree);
        showBar(number);
        return true;
    });
    addTreeOp(protocol::HostOp::ContextMenu, [this, windowNamed](HostRequest& request, int number,
                                                                 std::shared_ptr<MenuTree> tree) {
        BrowserWindow* target = windowNamed(request, number);
        if (target != nullptr) {
            setContextMenu(*target, std::move(tree));
        }
        return target != nullptr;
    });
    requests.add(protocol::HostOp::MenuItem, [this](HostRequest& request, const Reply& reply) {
        QString id, label;
        bool checked = false, enabled = true;
        MenuItemChange change;
        if (!request.text("id", id) || !request.optionalBoolean("checked", checked) ||
            !request.optionalBoolean("enabled", enabled) || !request.optionalText("label", label)) {
            return HostRequests::refuse(reply, request.error());
        }
        if (request.has("checked")) {
            change.checked = checked;
        }
        if (request.has("enabled")) {
            change.enabled = enabled;
        }
        if (request.has("label")) {
            change.label = label;
        }
        int items = application_ != nullptr ? application_->change(id, change) : 0;
        for (auto& entry : windows_) {
            Window& record = *entry.second;
            for (MenuTree* tree : {record.own.get(), record.context.get()}) {
                if (tree != nullptr) {
                    items += tree->change(id, change);
                }
            }
            if (record.barItems != nullptr) {
                record.barItems->change(id, change);
            }
        }
        if (items == 0) {
            return HostRequests::refuse(
                reply, QStringLiteral("menu_item: no menu has an item \"%1\"").arg(id));
        }
        HostRequests::answer(reply, QJsonObject{{"id", id}, {"items", items}});
    });
}
