// A menu given by the program as a JSON tree of items, and that tree built into a Qt menu
// (a QMenu, a QMenuBar, a tray icon's menu). The tree is kept as data, so that the same
// one can be built into several places (the application menu in every window) and an
// item's state changed by id in all of them.
//
// An item is {"label": s, "id": s, "shortcut": s, "checkable": b, "checked": b,
// "enabled": b, "submenu": [items]} or {"separator": true}. A leaf needs a label and an
// id; an item with a submenu needs a label and may leave out the id.
#pragma once

#include <QtCore/QJsonValue>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

struct MenuItem {
    QString label;
    QString id;
    QString shortcut;  // in Qt's portable form, "Ctrl+O"; empty: none
    bool separator = false;
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
    bool hasSubmenu = false;
    std::vector<MenuItem> submenu;
};

// A change of an item's state, each member when given.
struct MenuItemChange {
    std::optional<bool> checked;
    std::optional<bool> enabled;
    std::optional<QString> label;
};

class MenuTree {
  public:
    // Reads a JSON array of items. Null and an error naming the item and member
    // ("items[1].submenu[0]: member \"id\" is missing") when it is not one.
    static std::shared_ptr<MenuTree> parse(const QJsonValue& items, QString& error);

    const std::vector<MenuItem>& items() const { return items_; }
    bool empty() const { return items_.empty(); }
    // Applies the change to every item with this id; how many there are.
    int change(const QString& id, const MenuItemChange& change);

  private:
    std::vector<MenuItem> items_;
};

// A tree built into a widget that takes actions (a QMenu or a QMenuBar): its items become
// actions of that widget, submenus QMenus. Choosing an item, with the mouse or its
// shortcut, calls `chosen` with its id and its state after the choice. The actions are the
// builder's: they go when it is destroyed.
class BuiltMenu : public QObject {
  public:
    using Chosen = std::function<void(const QString& id, bool checked)>;

    BuiltMenu(const MenuTree& tree, QWidget* into, Chosen chosen);
    ~BuiltMenu() override;
    BuiltMenu(const BuiltMenu&) = delete;
    BuiltMenu& operator=(const BuiltMenu&) = delete;

    // Applies the change to the actions of every item with this id; how many there are.
    int change(const QString& id, const MenuItemChange& change);

  private:
    void add(const std::vector<MenuItem>& items, QWidget* into);

    Chosen chosen_;
    // The actions are children of this object; deleting one takes it out of its menu.
    std::vector<std::pair<QString, QAction*>> byId_;
    std::vector<std::unique_ptr<QMenu>> menus_;
};
