#include "window_options.h"

#include <QtCore/QEvent>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPalette>
#include <QtGui/QWindow>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWidgets/QWidget>

#include "browser_window.h"
#include "geometry.h"
#include "log.h"
#include "page_scripts.h"
#include "vynwebview.h"

namespace {

// What a window was given, kept on the window itself so that later changes and the
// window's description start from it.
constexpr const char* kResizable = "vynResizable";
constexpr const char* kMinSize = "vynMinSize";
constexpr const char* kMaxSize = "vynMaxSize";
constexpr const char* kZoom = "vynZoom";
constexpr const char* kTextSelect = "vynTextSelect";
constexpr const char* kBackground = "vynBackground";

// The engine's own zoom range.
constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 5.0;
// How long a first full-screen or maximized state is kept against the window manager.
constexpr int kFirstStateCheckMs = 150;
// Larger sides than this are no window size.
constexpr int kMaxSide = 100000;

// Turns selection off in every document of the window (and turns it back on): a style
// sheet of the script world the page's own scripts do not reach.
const char* const kTextSelectScript = "vyn-text-select";
const char* const kSelectAgain =
    "(function () { var s = document.getElementById('vyn-no-select'); if (s) s.remove(); })()";

QString noSelectScript() {
    static const QString text = page_scripts::call(QStringLiteral("no_select.js"));
    return text;
}

bool bad(HostRequest& request, const char* name, const char* what) {
    return request.fail(
        QStringLiteral("%1: member \"%2\" must be %3").arg(request.op(), name, what));
}

bool readBool(HostRequest& request, const char* name, std::optional<bool>& out) {
    if (!request.has(name)) {
        return true;
    }
    bool value = false;
    if (!request.boolean(name, value)) {
        return false;
    }
    out = value;
    return true;
}

// A pair of integers [a, b]; sizes must have both sides in 1..kMaxSide.
bool readPair(HostRequest& request, const char* name, bool isSize, int& a, int& b, bool& present) {
    present = request.has(name);
    if (!present) {
        return true;
    }
    const char* what = isSize ? "a pair of integers [width, height], each 1 to 100000"
                              : "a pair of integers [x, y]";
    QJsonValue value = request.members().value(QLatin1String(name));
    QJsonArray pair = value.toArray();
    if (!value.isArray() || pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble()) {
        return bad(request, name, what);
    }
    double first = pair[0].toDouble(), second = pair[1].toDouble();
    if (first != static_cast<double>(static_cast<long long>(first)) ||
        second != static_cast<double>(static_cast<long long>(second)) || first < -kMaxSide ||
        first > kMaxSide || second < -kMaxSide || second > kMaxSide ||
        (isSize && (first < 1 || second < 1))) {
        return bad(request, name, what);
    }
    a = static_cast<int>(first);
    b = static_cast<int>(second);
    return true;
}

// A size is held to the range that every way of sizing a window keeps to (resize, page
// popups): a side far beyond any screen costs the engine buffers of the whole size.
bool readSize(HostRequest& request, const char* name, std::optional<QSize>& out) {
    int w = 0, h = 0;
    bool present = false;
    if (!readPair(request, name, true, w, h, present)) {
        return false;
    }
    if (present) {
        out = geometry::clampSize(QSize(w, h), geometry::virtualDesktop());
    }
    return true;
}

QJsonValue pairValue(int a, int b) {
    return QJsonArray{a, b};
}

// A colour as a name, #rgb, #rrggbb or a longer form of them; an alpha channel
// (#aarrggbb) is refused, not read as the colour without it.
bool hasAlphaForm(const QString& name) {
    return name.startsWith(QLatin1Char('#')) && name.size() == 9;
}

// The members of a window option request besides its target.
bool isOption(const QString& name) {
    static const char* const kOptions[] = {
        "title",     "size",       "min_size",    "max_size",         "position",
        "resizable", "frameless",  "on_top",      "hidden",           "minimized",
        "maximized", "fullscreen", "text_select", "background_color", "zoom",
    };
    for (const char* option : kOptions) {
        if (name == QLatin1String(option)) {
            return true;
        }
    }
    return false;
}

QJsonValue sizeValue(const QVariant& size) {
    if (!size.isValid()) {
        return QJsonValue::Null;
    }
    QSize s = size.toSize();
    return QJsonArray{s.width(), s.height()};
}

bool resizable(const QWidget& window) {
    QVariant value = window.property(kResizable);
    return !value.isValid() || value.toBool();
}

// Minimum and maximum size as given; a window that may not be resized keeps its size.
void applyLimits(BrowserWindow& window) {
    if (!resizable(window)) {
        window.setFixedSize(window.size());
        return;
    }
    QVariant min = window.property(kMinSize);
    QVariant max = window.property(kMaxSize);
    window.setMinimumSize(min.isValid() ? min.toSize() : QSize(0, 0));
    window.setMaximumSize(max.isValid() ? max.toSize() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void setTextSelect(BrowserWindow& window, bool on) {
    window.setProperty(kTextSelect, on);
    QWebEngineScriptCollection& scripts = window.page()->scripts();
    for (const QWebEngineScript& script : scripts.find(QLatin1String(kTextSelectScript))) {
        scripts.remove(script);
    }
    if (!on) {
        QWebEngineScript script;
        script.setName(QLatin1String(kTextSelectScript));
        script.setInjectionPoint(QWebEngineScript::DocumentReady);
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setRunsOnSubFrames(true);
        script.setSourceCode(noSelectScript());
        scripts.insert(script);
    }
    window.page()->runJavaScript(on ? QString::fromLatin1(kSelectAgain) : noSelectScript(),
                                 QWebEngineScript::ApplicationWorld);
}

void setZoom(BrowserWindow& window, double zoom) {
    if (!window.property(kZoom).isValid()) {
        // The engine may take its zoom back to 1 for a new document; the window keeps its own.
        QWebEnginePage* page = window.page();
        QObject::connect(page, &QWebEnginePage::loadFinished, &window, [&window, page](bool) {
            double wanted = window.property(kZoom).toDouble();
            if (page->zoomFactor() != wanted) {
                page->setZoomFactor(wanted);
            }
        });
    }
    window.setProperty(kZoom, zoom);
    window.page()->setZoomFactor(zoom);
}

void setBackground(BrowserWindow& window, const QColor& color) {
    window.setProperty(kBackground, color);
    // The page's colour shows behind a page that has none of its own; the widget's shows
    // before the first frame.
    window.page()->setBackgroundColor(color);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
}

// Everything but the window's state and visibility.
void applyLook(const WindowOptions& options, BrowserWindow& window) {
    if (!options.title.isNull()) {
        window.setCallerTitle(options.title);
    }
    Qt::WindowFlags flags = window.windowFlags();
    if (options.frameless) {
        flags.setFlag(Qt::FramelessWindowHint, *options.frameless);
    }
    if (options.onTop) {
        flags.setFlag(Qt::WindowStaysOnTopHint, *options.onTop);
    }
    if (flags != window.windowFlags()) {
        if (window.windowHandle() != nullptr && window.isVisible()) {
            // Told to the window system as they are: new flags through the widget would
            // make a new native window, taking the window off the screen for a moment.
            window.overrideWindowFlags(flags);
            window.windowHandle()->setFlags(flags);
        } else {
            window.setWindowFlags(flags);
        }
    }
    if (options.resizable) {
        window.setProperty(kResizable, *options.resizable);
    }
    if (options.minSize) {
        window.setProperty(kMinSize, *options.minSize);
    }
    if (options.maxSize) {
        window.setProperty(kMaxSize, *options.maxSize);
    }
    if (options.resizable || options.minSize || options.maxSize) {
        applyLimits(window);
    }
    if (options.size) {
        WindowSetup::resize(window, options.size->width(), options.size->height());
    }
    if (options.position) {
        window.move(*options.position);
    }
    if (options.background) {
        setBackground(window, *options.background);
    }
    if (options.zoom) {
        setZoom(window, *options.zoom);
    }
    if (options.textSelect) {
        setTextSelect(window, *options.textSelect);
    }
}

// Some window managers drop a state that a window is mapped with once they have placed it;
// for a short while after the first show the window asks for it again.
void keepFirstState(BrowserWindow& window, Qt::WindowState state) {
    QPointer<BrowserWindow> guard(&window);
    for (int after : {kFirstStateCheckMs, 3 * kFirstStateCheckMs}) {
        QTimer::singleShot(after, &window, [guard, state] {
            if (guard != nullptr && guard->isVisible() && !guard->windowState().testFlag(state) &&
                (state == Qt::WindowMinimized || !guard->isMinimized())) {
                logMessage(kLogDebug, "window %d: its first state is asked for again\n",
                           guard->number());
                guard->setWindowState(state);
            }
        });
    }
}

// Keeps the first state of a hidden window from the moment it is first shown.
class FirstShowWatch : public QObject {
  public:
    FirstShowWatch(BrowserWindow& window, Qt::WindowState state)
        : QObject(&window), window_(window), state_(state) {
        window.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            window_.removeEventFilter(this);
            keepFirstState(window_, state_);
            deleteLater();
        }
        return false;
    }

  private:
    BrowserWindow& window_;
    Qt::WindowState state_;
};

QJsonObject describe(BrowserWindow& window) {
    QVariant background = window.property(kBackground);
    QVariant zoom = window.property(kZoom);
    QVariant textSelect = window.property(kTextSelect);
    return QJsonObject{
        {"wv", window.number()},
        {"title", window.windowTitle()},
        {"position", QJsonArray{window.x(), window.y()}},
        {"size", QJsonArray{window.width(), window.height()}},
        {"state", window.state()},
        {"resizable", resizable(window)},
        {"frameless", window.windowFlags().testFlag(Qt::FramelessWindowHint)},
        {"on_top", window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)},
        {"min_size", sizeValue(window.property(kMinSize))},
        {"max_size", sizeValue(window.property(kMaxSize))},
        {"background_color", background.isValid()
                                 ? QJsonValue(background.value<QColor>().name(QColor::HexRgb))
                                 : QJsonValue::Null},
        {"zoom", zoom.isValid() ? zoom.toDouble() : window.page()->zoomFactor()},
        {"text_select", !textSelect.isValid() || textSelect.toBool()},
    };
}

}  // namespace

bool WindowOptions::read(HostRequest& request, const char* target) {
    // A misspelt option would otherwise be answered as if it had been applied.
    for (auto member = request.members().begin(); member != request.members().end(); ++member) {
        if (member.key() != QLatin1String(target) && !isOption(member.key())) {
            return request.fail(QStringLiteral("%1: \"%2\" is not a window option")
                                    .arg(request.op(), member.key()));
        }
    }
    if (request.has("title")) {
        if (!request.text("title", title)) {
            return false;
        }
        if (title.isNull()) {
            title = QLatin1String("");
        }
    }
    if (!readSize(request, "size", size) || !readSize(request, "min_size", minSize) ||
        !readSize(request, "max_size", maxSize)) {
        return false;
    }
    int x = 0, y = 0;
    bool hasPosition = false;
    if (!readPair(request, "position", false, x, y, hasPosition)) {
        return false;
    }
    if (hasPosition) {
        position = geometry::clampPosition(QPoint(x, y), geometry::virtualDesktop());
    }
    if (!readBool(request, "resizable", resizable) || !readBool(request, "frameless", frameless) ||
        !readBool(request, "on_top", onTop) || !readBool(request, "hidden", hidden) ||
        !readBool(request, "minimized", minimized) || !readBool(request, "maximized", maximized) ||
        !readBool(request, "fullscreen", fullscreen) ||
        !readBool(request, "text_select", textSelect)) {
        return false;
    }
    if (request.has("background_color")) {
        QString name;
        if (!request.text("background_color", name)) {
            return false;
        }
        QColor color(name);
        if (!color.isValid() || hasAlphaForm(name)) {
            return bad(request, "background_color", "a colour such as \"#1e1e1e\"");
        }
        background = color;
    }
    if (request.has("zoom")) {
        QJsonValue value = request.members().value(QLatin1String("zoom"));
        if (!value.isDouble() || value.toDouble() < kMinZoom || value.toDouble() > kMaxZoom) {
            return bad(request, "zoom", "a number from 0.25 to 5");
        }
        zoom = value.toDouble();
    }
    if (minSize && maxSize &&
        (minSize->width() > maxSize->width() || minSize->height() > maxSize->height())) {
        return request.fail(
            QStringLiteral("%1: min_size is larger than max_size").arg(request.op()));
    }
    int states = (minimized.value_or(false) ? 1 : 0) + (maximized.value_or(false) ? 1 : 0) +
                 (fullscreen.value_or(false) ? 1 : 0);
    if (states > 1) {
        return request.fail(QStringLiteral("%1: at most one of minimized, maximized and fullscreen")
                                .arg(request.op()));
    }
    return true;
}

QJsonObject WindowOptions::given() const {
    QJsonObject sizes;
    if (size) {
        sizes.insert("size", pairValue(size->width(), size->height()));
    }
    if (minSize) {
        sizes.insert("min_size", pairValue(minSize->width(), minSize->height()));
    }
    if (maxSize) {
        sizes.insert("max_size", pairValue(maxSize->width(), maxSize->height()));
    }
    if (position) {
        sizes.insert("position", pairValue(position->x(), position->y()));
    }
    return sizes;
}

void WindowOptions::applyAndShow(BrowserWindow& window) const {
    applyLook(*this, window);
    Qt::WindowState state = fullscreen.value_or(false)  ? Qt::WindowFullScreen
                            : maximized.value_or(false) ? Qt::WindowMaximized
                            : minimized.value_or(false) ? Qt::WindowMinimized
                                                        : Qt::WindowNoState;
    // The state is the window's first one: the system maps it that way, and a hidden
    // window takes it when it is shown.
    window.setWindowState(state);
    if (hidden.value_or(false)) {
        if (state != Qt::WindowNoState) {
            new FirstShowWatch(window, state);
        }
        return;
    }
    window.show();
    if (state != Qt::WindowNoState) {
        keepFirstState(window, state);
    }
}

void WindowOptions::applyNow(BrowserWindow& window) const {
    applyLook(*this, window);
    auto leave = [&window](bool in) {
        if (in) {
            window.showNormal();
        }
    };
    if (fullscreen) {
        *fullscreen ? window.showFullScreen() : leave(window.isFullScreen());
    }
    if (maximized) {
        *maximized ? window.showMaximized() : leave(window.isMaximized());
    }
    if (minimized) {
        *minimized ? window.showMinimized() : leave(window.isMinimized());
    }
    if (hidden) {
        *hidden ? window.hide() : window.show();
    }
}

void WindowSetup::resize(BrowserWindow& window, int width, int height) {
    if (!resizable(window)) {
        window.setFixedSize(width, height);
        return;
    }
    window.resize(width, height);
}

WindowOptions WindowSetup::take(int context) {
    auto found = next_.find(context);
    if (found == next_.end()) {
        return WindowOptions{};
    }
    WindowOptions options = std::move(found->second);
    next_.erase(found);
    return options;
}

void WindowSetup::addRequests(HostRequests& requests, WindowLookup window, ContextCheck context) {
    using Reply = HostRequests::Reply;
    requests.add(protocol::HostOp::NextWindow,
                 [this, context](HostRequest& request, const Reply& reply) {
                     int number = 0;
                     WindowOptions options;
                     if (!request.integer("context", number) || !options.read(request, "context")) {
                         return HostRequests::refuse(reply, request.error());
                     }
                     if (!context(number)) {
                         return HostRequests::refuse(
                             reply, QStringLiteral("next_window: no context %1").arg(number));
                     }
                     QJsonObject answer = options.given();
                     answer.insert("context", number);
                     next_[number] = std::move(options);
                     HostRequests::answer(reply, answer);
                 });
    auto target = [window](HostRequest& request, const Reply& reply) -> BrowserWindow* {
        int number = 0;
        if (!request.integer("wv", number)) {
            HostRequests::refuse(reply, request.error());
            return nullptr;
        }
        BrowserWindow* found = window(number);
        if (found == nullptr) {
            HostRequests::refuse(reply,
                                 QStringLiteral("%1: no window %2").arg(request.op()).arg(number));
        }
        return found;
    };
    requests.add(protocol::HostOp::SetWindow, [target](HostRequest& request, const Reply& reply) {
        BrowserWindow* found = target(request, reply);
        if (found == nullptr) {
            return;
        }
        WindowOptions options;
        if (!options.read(request, "wv")) {
            return HostRequests::refuse(reply, request.error());
        }
        options.applyNow(*found);
        HostRequests::answer(reply, describe(*found));
    });
    requests.add(protocol::HostOp::WindowInfo, [target](HostRequest& request, const Reply& reply) {
        if (BrowserWindow* found = target(request, reply)) {
            HostRequests::answer(reply, describe(*found));
        }
    });
}
