#pragma once

// Sends the host log level (command 26) and returns the host's code, 18 when not ready.
// The platform's exported vyn_webview_set_loglevel decides what the caller sees of it.
int setLogLevelCommand(int level);
