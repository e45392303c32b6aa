// The program's icon in the desktop's tray: the StatusNotifierItem service or the X11
// system tray, whichever the desktop offers (Qt chooses). Clicks on it are TRAY_CLICKED
// events; its menu is made of the same items as window menus, and choosing one posts
// MENU with window 0. One icon per host; it goes when the host ends.
#pragma once

#include <memory>

#include "event_sink.h"
#include "host_requests.h"

class BuiltMenu;
class MenuTree;
class QMenu;
class QString;
struct MenuItemChange;
class QSystemTrayIcon;

class Tray {
  public:
    explicit Tray(EventSink sink);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void addRequests(HostRequests& requests);
    // Applies a change to the menu's items of that id; how many there are.
    int changeItem(const QString& id, const MenuItemChange& change);

  private:
    void request(HostRequest& request, const HostRequests::Reply& reply);
    void remove();

    EventSink sink_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    // The menu is built anew whenever it is given; the built items go before their menu.
    // The tree is kept so that a change of an item is kept for the next build too.
    std::shared_ptr<MenuTree> tree_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<BuiltMenu> items_;
};
