// Script evaluation that never holds the command queue. The host request "evaluate" starts
// a script call in a window and answers at once with the evaluation's number; the outcome
// comes later as a SCRIPT_RESULT event. A pending evaluation is settled at once when it is
// cancelled, when its window closes or is given another page, and when the page's renderer
// process ends, each with its reason. A value too large for an event waits in the host
// until the caller takes it with the host request "take_value", whose answer is a result
// and so may be as large as the segment.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "event_sink.h"
#include "host_requests.h"

class BrowserWindow;

class Evaluations : public QObject {
  public:
    using WindowLookup = std::function<BrowserWindow*(int number)>;
    // Where an event goes whose JSON text is made here already (a value passed on whole),
    // with the short event that takes its place if the segment never has room for it.
    using TextSink = std::function<void(int code, int wv, std::string text, std::string standIn)>;

    Evaluations(HostRequests& requests, WindowLookup lookup, EventSink sink, TextSink textSink);
    ~Evaluations() override;

    // The window is sent to another page: its pending evaluations will never end there.
    void navigated(int wv);
    // Whether no evaluation waits for its page.
    bool idle() const { return pending_.empty(); }

  private:
    void evaluate(HostRequest& request, const HostRequests::Reply& reply);
    void cancel(HostRequest& request, const HostRequests::Reply& reply);
    void takeValue(HostRequest& request, const HostRequests::Reply& reply);
    // Keeps the value of evaluation `id` for take_value and tells the caller so.
    void hold(int id, std::string json);
    // The outcome of the script call of evaluation `id` (its code and text).
    void callDone(int id, int code, std::string text);
    void fail(int id, const char* reason, const QString& error);
    void settle(int id, QJsonObject outcome);
    // Settles the evaluations of window `wv` when it closes or its renderer ends.
    void watch(BrowserWindow* window, int wv);
    // Settles every pending evaluation of window `wv` with that reason.
    void settleWindow(int wv, const char* reason, const char* error);
    // Ends evaluation `id` (its window's number in `wv`); false when it had settled already.
    bool takePending(int id, int& wv);
    // Settles evaluation `id` with a value given as its JSON text, which becomes the
    // event's text in place.
    void settleWithValue(int id, std::string json);

    WindowLookup lookup_;
    EventSink sink_;
    TextSink textSink_;
    int lastId_ = 0;
    // Pending evaluations: id -> window number.
    std::map<int, int> pending_;
    // Windows whose close and renderer end settle their evaluations.
    std::set<int> watched_;
    // Values waiting for take_value, oldest first; a few at most, so that a caller that
    // never takes them cannot grow the host.
    std::map<int, std::string> held_;
};
