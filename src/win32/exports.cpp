// Exported functions whose signature differs between the platforms.
#include "commands.h"
#include "vynwebview.h"

// On Windows the caller gets the host's answer to the log level (18 when not ready).
extern "C" VYN_API int vyn_webview_set_loglevel(int level) {
    return setLogLevelCommand(level);
}
