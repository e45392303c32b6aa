// How a window looks and behaves beyond its page: its frame, its limits, its colour, its
// zoom and its first state. Options given for the next window of a context are applied
// before that window is first shown, so that it never appears in a wrong shape; most can
// be changed later on a window that is open.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QPoint>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <functional>
#include <map>
#include <optional>

#include "host_requests.h"

class BrowserWindow;

struct WindowOptions {
    // Given when not null.
    QString title;
    std::optional<QSize> size;
    std::optional<QPoint> position;
    std::optional<bool> resizable;
    std::optional<bool> frameless;
    std::optional<bool> onTop;
    std::optional<QSize> minSize;
    std::optional<QSize> maxSize;
    std::optional<QColor> background;
    std::optional<bool> hidden;
    std::optional<bool> minimized;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    std::optional<double> zoom;
    std::optional<bool> textSelect;

    // Reads the options that the request has besides its member `target`; false (and the
    // request's error set, naming the member) when one is unknown, of the wrong type or out
    // of range.
    bool read(HostRequest& request, const char* target);
    // The sizes and position as they will be applied, held to the range windows keep to.
    QJsonObject given() const;
    // Applies them to a window that has not been shown yet and shows it as they say.
    void applyAndShow(BrowserWindow& window) const;
    // Applies them to a window that may be on screen.
    void applyNow(BrowserWindow& window) const;
};

// The window ops of the request channel, and the options that wait for the next window of
// each context.
class WindowSetup {
  public:
    using WindowLookup = std::function<BrowserWindow*(int number)>;
    using ContextCheck = std::function<bool(int number)>;

    void addRequests(HostRequests& requests, WindowLookup window, ContextCheck context);
    // The options waiting for the next window of the context (none: defaults); taken once.
    WindowOptions take(int context);

    // A size given by the caller: a window that may not be resized keeps the new size as
    // its only one.
    static void resize(BrowserWindow& window, int width, int height);

  private:
    std::map<int, WindowOptions> next_;
};
