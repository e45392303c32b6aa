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

#include "command_reader.h"
#include "dialogs.h"

class BrowserContext;
class BrowserWindow;
class HostChannel;
class Payload;

class Dispatcher : public QObject {
  public:
    Dispatcher(HostChannel& channel, QString testAnswer);
    ~Dispatcher() override;

    void submit(Command command);
    // Closes every window and context; nothing more is posted.
    void shutdown();

  private:
    using Reply = std::function<void(int code, const std::string& text)>;

    void pump();
    void execute(const Command& command, Reply reply);
    void windowCommand(int code, const Payload& payload, Reply& reply);
    int newContext(const Payload& payload);
    int createWindow(const Payload& payload);
    BrowserWindow* window(int number) const;
    void postEvent(int code, const QJsonObject& text);

    HostChannel& channel_;
    Dialogs dialogs_;
    std::deque<Command> pending_;
    bool busy_ = false;
    bool quitting_ = false;
    int lastContext_ = 0;
    int lastWindow_ = 0;
    std::map<int, std::unique_ptr<BrowserContext>> contexts_;
    std::map<int, QPointer<BrowserWindow>> windows_;
};
