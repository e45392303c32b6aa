// Exported functions whose signature differs between the platforms.
#include "commands.h"
#include "vynwebview.h"

// On Linux the host's answer to the log level is read and dropped.
extern "C" VYN_API void vyn_webview_set_loglevel(int level) {
    setLogLevelCommand(level);
}
