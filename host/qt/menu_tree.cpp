#include "menu_tree.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

namespace {

// Deeper trees are refused: no menu needs them, and each level is a recursion.
constexpr int kMaxDepth = 16;

class TreeReader {
  public:
    explicit TreeReader(QString& error) : error_(error) {}

    bool items(const QJsonValue& value, const QString& where, int depth,
               std::vector<MenuItem>& out) {
        if (!value.isArray()) {
            return fail(where + QStringLiteral(" must be an array of items"));
        }
        if (depth > kMaxDepth) {
            return fail(where + QStringLiteral(": menus nest at most %1 deep").arg(kMaxDepth));
        }
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            MenuItem item;
            if (!this->item(array.at(i), QStringLiteral("%1[%2]").arg(where).arg(i), depth, item)) {
                return false;
            }
            out.push_back(std::move(item));
        }
        return true;
    }

  private:
    bool item(const QJsonValue& value, const QString& where, int depth, MenuItem& out) {
        if (!value.isObject()) {
            return fail(where + QStringLiteral(" must be an object"));
        }
        const QJsonObject object = value.toObject();
        if (!boolean(object, "separator", where, out.separator)) {
            return false;
        }
        if (out.separator) {
            return true;
        }
        out.hasSubmenu = object.contains(QLatin1String("submenu"));
        if (!text(object, "label", where, true, out.label) ||
            !text(object, "id", where, !out.hasSubmenu, out.id) ||
            !text(object, "shortcut", where, false, out.shortcut) ||
            !boolean(object, "checkable", where, out.checkable) ||
            !boolean(object, "checked", where, out.checked) ||
            !boolean(object, "enabled", where, out.enabled)) {
            return false;
        }
        if (object.contains(QLatin1String("checked"))) {
            out.checkable = true;
        }
        if (!out.shortcut.isEmpty()) {
            QKeySequence sequence =
                QKeySequence::fromString(out.shortcut, QKeySequence::PortableText);
            bool known = !sequence.isEmpty();
            for (int k = 0; k < sequence.count(); ++k) {
                known = known && sequence[k].key() != Qt::Key_unknown;
            }
            if (!known) {
                return fail(where +
                            QStringLiteral(": \"%1\" is not a shortcut (write it as \"Ctrl+O\")")
                                .arg(out.shortcut));
            }
        }
        return !out.hasSubmenu || items(object.value(QLatin1String("submenu")),
                                        where + QStringLiteral(".submenu"), depth + 1, out.submenu);
    }

    bool text(const QJsonObject& object, const char* name, const QString& where, bool required,
              QString& out) {
        QJsonValue value = object.value(QLatin1String(name));
        if (value.isUndefined()) {
            return !required ||
                   fail(where + QStringLiteral(": member \"%1\" is missing").arg(name));
        }
        if (!value.isString()) {
            return fail(where + QStringLiteral(": member \"%1\" must be a string").arg(name));
        }
        out = value.toString();
        return true;
    }

    bool boolean(const QJsonObject& object, const char* name, const QString& where, bool& out) {
        QJsonValue value = object.value(QLatin1String(name));
        if (value.isUndefined()) {
            return true;
        }
        if (!value.isBool()) {
            return fail(where + QStringLiteral(": member \"%1\" must be true or false").arg(name));
        }
        out = value.toBool();
        return true;
    }

    bool fail(const QString& message) {
        error_ = message;
        return false;
    }

    QString& error_;
};

int changeItems(std::vector<MenuItem>& items, const QString& id, const MenuItemChange& change) {
    int count = 0;
    for (MenuItem& item : items) {
        if (!item.separator && !item.id.isEmpty() && item.id == id) {
            ++count;
            if (change.checked) {
                item.checked = *change.checked;
                item.checkable = true;
            }
            if (change.enabled) {
                item.enabled = *change.enabled;
            }
            if (change.label) {
                item.label = *change.label;
            }
        }
        count += changeItems(item.submenu, id, change);
    }
    return count;
}

}  // namespace

std::shared_ptr<MenuTree> MenuTree::parse(const QJsonValue& items, QString& error) {
    auto tree = std::make_shared<MenuTree>();
    if (!TreeReader(error).items(items, QStringLiteral("items"), 0, tree->items_)) {
        return nullptr;
    }
    return tree;
}

int MenuTree::change(const QString& id, const MenuItemChange& change) {
    return changeItems(items_, id, change);
}

BuiltMenu::BuiltMenu(const MenuTree& tree, QWidget* into, Chosen chosen)
    : chosen_(std::move(chosen)) {
    add(tree.items(), into);
}

BuiltMenu::~BuiltMenu() {
    // The actions first, so that no menu of ours is shown from a menu that is going.
    const QObjectList actions = children();
    qDeleteAll(actions);
}

void BuiltMenu::add(const std::vector<MenuItem>& items, QWidget* into) {
    for (const MenuItem& item : items) {
        if (item.separator) {
            auto* separator = new QAction(this);
            separator->setSeparator(true);
            into->addAction(separator);
            continue;
        }
        QAction* action = nullptr;
        if (item.hasSubmenu) {
            auto menu = std::make_unique<QMenu>(item.label);
            add(item.submenu, menu.get());
            action = menu->menuAction();
            menus_.push_back(std::move(menu));
        } else {
            action = new QAction(item.label, this);
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
            if (!item.shortcut.isEmpty()) {
                action->setShortcut(
                    QKeySequence::fromString(item.shortcut, QKeySequence::PortableText));
            }
            QString id = item.id;
            connect(action, &QAction::triggered, this,
                    [this, id](bool checked) { chosen_(id, checked); });
        }
        action->setEnabled(item.enabled);
        into->addAction(action);
        if (!item.id.isEmpty()) {
            byId_.emplace_back(item.id, action);
        }
    }
}

int BuiltMenu::change(const QString& id, const MenuItemChange& change) {
    int count = 0;
    for (const auto& entry : byId_) {
        if (entry.first != id) {
            continue;
        }
        ++count;
        QAction* action = entry.second;
        if (change.checked) {
            action->setCheckable(true);
            action->setChecked(*change.checked);
        }
        if (change.enabled) {
            action->setEnabled(*change.enabled);
        }
        if (change.label) {
            action->setText(*change.label);
        }
    }
    return count;
}
