#include "page_capture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <QtGui/QPixmap>
#include <memory>
#include <utility>
#include <vector>

#include "browser_window.h"
#include "file_output.h"
#include "log.h"
#include "png_text.h"

namespace {

using Reply = HostRequests::Reply;

// The engine prints a page of ordinary size in well under a second; beyond this it will
// not answer any more.
constexpr int kPrintLimitMs = 60000;
constexpr double kDefaultMarginMm = 10;
constexpr double kMaxSideMm = 5000;

struct NamedSize {
    const char* name;
    QPageSize::PageSizeId id;
};
constexpr NamedSize kPageSizes[] = {
    {"A3", QPageSize::A3},           {"A4", QPageSize::A4},         {"A5", QPageSize::A5},
    {"B5", QPageSize::B5},           {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal},
    {"Tabloid", QPageSize::Tabloid},
};

bool bad(HostRequest& request, const char* name, const char* what) {
    return request.fail(
        QStringLiteral("%1: member \"%2\" must be %3").arg(request.op(), name, what));
}

// A list of `count` numbers, each from `min` to `max`.
bool readNumbers(const QJsonValue& value, qsizetype count, double min, double max,
                 std::vector<double>& out) {
    QJsonArray list = value.toArray();
    if (!value.isArray() || list.size() != count) {
        return false;
    }
    for (const QJsonValue& each : list) {
        if (!each.isDouble() || each.toDouble() < min || each.toDouble() > max) {
            return false;
        }
        out.push_back(each.toDouble());
    }
    return true;
}

bool readPageSize(HostRequest& request, QPageSize& size) {
    if (!request.has("page_size")) {
        return true;
    }
    const char* what =
        "\"A3\", \"A4\", \"A5\", \"B5\", \"Letter\", \"Legal\", \"Tabloid\" or [width, height] "
        "in millimetres";
    QJsonValue value = request.members().value(QLatin1String("page_size"));
    if (value.isString()) {
        for (const NamedSize& named : kPageSizes) {
            if (value.toString().compare(QLatin1String(named.name), Qt::CaseInsensitive) == 0) {
                size = QPageSize(named.id);
                return true;
            }
        }
        return bad(request, "page_size", what);
    }
    std::vector<double> sides;
    if (!readNumbers(value, 2, 1, kMaxSideMm, sides)) {
        return bad(request, "page_size", what);
    }
    size = QPageSize(QSizeF(sides[0], sides[1]), QPageSize::Millimeter);
    return true;
}

bool readLayout(HostRequest& request, QPageLayout& layout) {
    QPageSize size(QPageSize::A4);
    bool landscape = false;
    if (!readPageSize(request, size) || !request.optionalBoolean("landscape", landscape)) {
        return false;
    }
    std::vector<double> margins(4, kDefaultMarginMm);
    if (request.has("margins")) {
        QJsonValue value = request.members().value(QLatin1String("margins"));
        margins.clear();
        if (value.isDouble()) {
            value = QJsonArray{value, value, value, value};
        }
        if (!readNumbers(value, 4, 0, kMaxSideMm, margins)) {
            return bad(request, "margins",
                       "a number or [top, right, bottom, left] in millimetres, each 0 or more");
        }
    }
    layout = QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                         QMarginsF(), QPageLayout::Millimeter);
    QSizeF page = layout.fullRect(QPageLayout::Millimeter).size();
    if (margins[1] + margins[3] >= page.width() || margins[0] + margins[2] >= page.height()) {
        return request.fail(
            QStringLiteral("%1: the margins leave no room on the page").arg(request.op()));
    }
    layout.setMargins(QMarginsF(margins[3], margins[0], margins[1], margins[2]));
    return true;
}

// Answers a request that finishes later exactly once: with its result, or when the
// window goes or the engine does not finish in time. Those two are watched through an
// object of its own (not the window's child, which would go before the window's end is
// told), deleted once the request is answered; the time limit always answers.
class LateAnswer {
  public:
    explicit LateAnswer(Reply reply) : reply_(std::move(reply)), watch_(new QObject) {}
    QObject* watch() const { return watch_; }
    void answer(const QJsonObject& result) {
        if (settle()) {
            HostRequests::answer(reply_, result);
        }
    }
    void refuse(const QString& message) {
        if (settle()) {
            HostRequests::refuse(reply_, message);
        }
    }

  private:
    bool settle() {
        if (std::exchange(done_, true)) {
            return false;
        }
        if (watch_ != nullptr) {
            watch_->deleteLater();
        }
        return true;
    }

    Reply reply_;
    QPointer<QObject> watch_;
    bool done_ = false;
};

void printPdf(HostRequest& request, const Reply& reply, const WindowSetup::WindowLookup& window) {
    BrowserWindow* target = requestedWindow(request, reply, window);
    if (target == nullptr) {
        return;
    }
    QString path, error;
    QPageLayout layout;
    if (!request.text("path", path) || !readLayout(request, layout)) {
        return HostRequests::refuse(reply, request.error());
    }
    if (!file_output::checkTarget(path, error)) {
        return HostRequests::refuse(reply, QStringLiteral("print_pdf: ") + error);
    }
    auto late = std::make_shared<LateAnswer>(reply);
    int number = target->number();
    QObject::connect(target, &QObject::destroyed, late->watch(), [late, number] {
        late->refuse(QStringLiteral("print_pdf: window %1 was closed before its page was printed")
                         .arg(number));
    });
    QTimer::singleShot(kPrintLimitMs, late->watch(), [late] {
        late->refuse(QStringLiteral("print_pdf: the page was not printed within %1 s")
                         .arg(kPrintLimitMs / 1000));
    });
    target->page()->printToPdf(
        [late, path, number](const QByteArray& pdf) {
            QString failure;
            if (pdf.isEmpty()) {
                late->refuse(QStringLiteral("print_pdf: the engine could not print the page"));
            } else if (!file_output::write(path, pdf, failure)) {
                late->refuse(QStringLiteral("print_pdf: ") + failure);
            } else {
                logMessage(kLogInfo, "window %d: page printed as a PDF of %lld bytes\n", number,
                           static_cast<long long>(pdf.size()));
                late->answer(
                    QJsonObject{{"path", path}, {"bytes", static_cast<double>(pdf.size())}});
            }
        },
        layout);
}

void screenshot(HostRequest& request, const Reply& reply, const WindowSetup::WindowLookup& window) {
    BrowserWindow* target = requestedWindow(request, reply, window);
    if (target == nullptr) {
        return;
    }
    QString path, error;
    if (!request.optionalText("path", path)) {
        return HostRequests::refuse(reply, request.error());
    }
    if (request.has("path") && !file_output::checkTarget(path, error)) {
        return HostRequests::refuse(reply, QStringLiteral("screenshot: ") + error);
    }
    // What the view shows, in its device pixels, drawn by the view itself: windows above
    // it do not cover it.
    QImage image = target->grab().toImage();
    if (image.isNull()) {
        return HostRequests::refuse(
            reply, QStringLiteral("screenshot: window %1 shows nothing").arg(target->number()));
    }
    QJsonObject result{{"width", image.width()}, {"height", image.height()}};
    if (!request.has("path")) {
        result.insert("png", png_text::base64(image));
        return HostRequests::answer(reply, result);
    }
    if (!file_output::write(path, png_text::png(image), error)) {
        return HostRequests::refuse(reply, QStringLiteral("screenshot: ") + error);
    }
    result.insert("path", path);
    HostRequests::answer(reply, result);
}

}  // namespace

void addPageCaptureRequests(HostRequests& requests, WindowSetup::WindowLookup window) {
    requests.add(protocol::HostOp::PrintPdf, [window](HostRequest& request, const Reply& reply) {
        printPdf(request, reply, window);
    });
    requests.add(protocol::HostOp::Screenshot, [window](HostRequest& request, const Reply& reply) {
        screenshot(request, reply, window);
    });
}
