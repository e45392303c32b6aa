// The program's icon in the desktop's tray: the StatusNotifierItem service or the X11
// system tray, whichever the desktop offers (Qt chooses). Clicks on it are TRAY_CLICKED
// events; its menu is made of the same items as window menus, and choosing one posts
// MENU with window 0. One icon per host; it goes when the host ends.
#pragma once

#include <memory>

#include "event_sink.h"
#include "host_requests.h"

class BuiltMenu;
class QMenu;
class QSystemTrayIcon;

class Tray {
  public:
    explicit Tray(EventSink sink);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void addRequests(HostRequests& requests);

  private:
    void request(HostRequest& request, const HostRequests::Reply& reply);
    void remove();

    EventSink sink_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    // The menu is built anew whenever it is given; the built items go before their menu.
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<BuiltMenu> items_;
};
