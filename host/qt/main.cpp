// The host program: owns the browser windows and carries out the library's commands.
//
// Command line: SEGMENT SIZE COMMAND_QUEUE RESULT_QUEUE EVENT_QUEUE, as the library starts
// it. The segment and the queues must exist already; this program only opens them.
// Environment: VYN_HOST_DOWNLOAD_DIR is where downloads are saved (none: refused),
// VYN_HOST_USER_AGENT replaces the engine's user agent, VYN_HOST_RENDERING chooses how
// windows compose their frames (rendering.h), VYN_HOST_RENDERER_LIMIT caps the engine's
// renderer processes (engine_flags.h), VYN_HOST_TEST_ANSWER (tests only) makes
// dialogs answer themselves.
#include <unistd.h>

#include <QtCore/QMetaObject>
#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_inbox.h"
#include "command_reader.h"
#include "dispatcher.h"
#include "engine_flags.h"
#include "host_channel.h"
#include "log.h"
#include "memory_tuning.h"
#include "page_scheme.h"
#include "rendering.h"

namespace {

// Chromium's sandbox cannot run as root; only then is it switched off. As any other user
// it stays on, whatever the environment says.
void chooseSandbox() {
    if (geteuid() == 0) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        logMessage(kLogInfo, "running as root: the browser sandbox is off\n");
    } else if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) {
        unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        logMessage(kLogWarning, "QTWEBENGINE_DISABLE_SANDBOX ignored: not running as root\n");
    }
}

QString fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value != nullptr ? value : "");
}

bool parseNumber(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long size = 0, commandQueue = 0, resultQueue = 0, eventQueue = 0;
    if (argc != 6 || !parseNumber(argv[2], size) || !parseNumber(argv[3], commandQueue) ||
        !parseNumber(argv[4], resultQueue) || !parseNumber(argv[5], eventQueue)) {
        std::fprintf(stderr,
                     "usage: %s SEGMENT SIZE COMMAND_QUEUE RESULT_QUEUE EVENT_QUEUE\n"
                     "Started by the vynwebview library, which creates the segment first.\n",
                     argc > 0 ? argv[0] : "vynwebview_prg");
        return 2;
    }
    const char* segment = argv[1];
    logMessage(kLogInfo, "host started for segment %s\n", segment);

    // Two opener handles of the same segment, one per thread: a handle's lock nesting is
    // its own, so a handle must not be shared between threads.
    CommandReader reader(segment, size, static_cast<int>(commandQueue));
    HostChannel channel(segment, size, static_cast<int>(resultQueue), static_cast<int>(eventQueue));
    if (!reader.ok() || !channel.ok()) {
        logMessage(kLogError,
                   "cannot open the segment %s and its queues %llu, %llu, %llu; they must be "
                   "created by the library before this program starts\n",
                   segment, commandQueue, resultQueue, eventQueue);
        return 2;
    }

    chooseSandbox();
    tuneMemoryForLargeValues();
    engine_flags::applyRendererLimit();
    rendering::choose();
    // The engine learns its schemes once, before it starts.
    registerPageScheme();
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Only the program name goes on: the other arguments are not Qt's or the engine's.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    app.setQuitOnLastWindowClosed(false);

    HostSettings settings;
    settings.testAnswer = fromEnvironment("VYN_HOST_TEST_ANSWER");
    settings.downloadDir = fromEnvironment("VYN_HOST_DOWNLOAD_DIR");
    settings.userAgent = fromEnvironment("VYN_HOST_USER_AGENT");
    CommandInbox inbox;
    Dispatcher dispatcher(channel, std::move(settings), inbox);
    reader.start(
        [&dispatcher, &inbox](Command command, bool inBurst) {
            inbox.setInBurst(inBurst);
            if (inbox.push(std::move(command))) {
                QMetaObject::invokeMethod(
                    &dispatcher, [&dispatcher] { dispatcher.takeCommands(); },
                    Qt::QueuedConnection);
            }
        },
        [&app] {
            QMetaObject::invokeMethod(
                &app, [] { QCoreApplication::exit(3); }, Qt::QueuedConnection);
        });
    int status = app.exec();
    dispatcher.shutdown();
    channel.close();
    reader.join();
    logMessage(kLogInfo, "host ends (%d)\n", status);
    return status;
}
