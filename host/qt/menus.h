// The program's menus: the application menu (the menu bar of every window that has none
// of its own), a window's own menu bar and a window's context menu in place of the page's.
// Choosing an item posts MENU {"wv", "id", "checked"}, wv the window it was chosen in.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <functional>
#include <map>
#include <memory>

#include "event_sink.h"
#include "host_requests.h"
#include "menu_tree.h"

class BrowserWindow;
class QMenuBar;

class Menus : public QObject {
  public:
    using WindowLookup = std::function<BrowserWindow*(int number)>;

    Menus(WindowLookup window, EventSink sink);
    ~Menus() override;

    void addRequests(HostRequests& requests);
    // A window that has just been made: it shows the application menu.
    void attach(BrowserWindow& window);

  private:
    struct Window;

    // Builds the window's menu bar from its own tree, else the application's.
    void showBar(int number);
    void setContextMenu(BrowserWindow& window, std::shared_ptr<MenuTree> tree);
    void popupContextMenu(int number, const QPoint& position);
    BuiltMenu::Chosen chosenIn(int number);

    WindowLookup window_;
    EventSink sink_;
    std::shared_ptr<MenuTree> application_;
    std::map<int, std::unique_ptr<Window>> windows_;
};
