// Carries out the commands on the GUI thread, one at a time in arrival order: the next
// command starts only once the current one has posted its result, so results leave in
// command order even when a command finishes later (a script call).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QtCore/QTimer>

#include "command_inbox.h"
#include "command_reader.h"
#include "cookies.h"
#include "dialogs.h"
#include "downloads.h"
#include "evaluations.h"
#include "file_drops.h"
#include "host_requests.h"
#include "menus.h"
#include "notifications.h"
#include "page_console.h"
#include "storage_folder.h"
#include "tray.h"
#include "window_options.h"

class BrowserContext;
class BrowserWindow;
class HostChannel;
class Payload;
class QWebEngineNewWindowRequest;
class QWebEnginePage;

// What the host takes from its environment.
struct HostSettings {
    QString testAnswer;   // dialogs answer themselves (tests only)
    QString downloadDir;  // where downloads go; empty: they are refused
    QString userAgent;    // empty: the engine's own
};

class Dispatcher : public QObject {
  public:
    Dispatcher(HostChannel& channel, HostSettings settings, CommandInbox& inbox);
    ~Dispatcher() override;

    // Carries out the commands that wait in the inbox.
    void takeCommands();
    void submit(Command command);
    // Closes every window and context; nothing more is posted.
    void shutdown();

  private:
    using Reply = std::function<void(int code, const std::string& text)>;

    void pump();
    // With nothing left to wait for while the library sends commands in quick succession,
    // the GUI thread looks for the next command itself before it goes back to sleep.
    void lookForNextCommandSoon();
    // No command runs or waits and no evaluation waits for its page.
    bool awaitsNothing() const;
    void lookForNextCommand();
    void execute(const Command& command, Reply reply);
    void windowCommand(int code, const Payload& payload, Reply& reply);
    int newContext(const Payload& payload);
    int createWindow(const Payload& payload);
    BrowserWindow* addWindow(BrowserContext& context, BrowserWindow* owner);
    // A page of window `openerNumber` opens a window (window.open, a link to _blank).
    void openFor(int openerNumber, QWebEngineNewWindowRequest& request);
    BrowserWindow* window(int number) const;
    BrowserWindow* windowOf(const QWebEnginePage* page) const;
    void postEvent(int code, const QJsonObject& text);
    void postEventText(int code, int wv, std::string text, std::string standIn = {});

    HostChannel& channel_;
    CommandInbox& inbox_;
    bool lookQueued_ = false;
    HostSettings settings_;
    Dialogs dialogs_;
    Downloads downloads_;
    HostRequests requests_;
    Evaluations evaluations_;
    PageConsole console_;
    WindowSetup windowSetup_;
    Cookies cookies_;
    Menus menus_;
    NextContextStorage nextStorage_;
    FileDrops fileDrops_;
    Notifications notifications_;
    Tray tray_;
    QTimer eventRetry_;
    std::deque<Command> pending_;
    bool busy_ = false;
    bool quitting_ = false;
    int lastContext_ = 0;
    int lastWindow_ = 0;
    std::map<int, std::unique_ptr<BrowserContext>> contexts_;
    std::map<int, QPointer<BrowserWindow>> windows_;
};
