// The engine's command-line flags, which the host hands it through QTWEBENGINE_CHROMIUM_FLAGS
// (the engine reads them when it starts; the host's own arguments are not the engine's).
//
// VYN_HOST_RENDERER_LIMIT=N caps the number of the engine's renderer processes: once N run,
// further pages of a context share one of its renderers instead of starting their own.
// Every renderer costs tens of megabytes, so many windows fit in far less memory; pages
// that share a renderer share its main thread (a busy script in one stalls the others)
// and its crash, and pages of different sites then share a process. Pages of different
// contexts never share one, so the limit is where the engine starts sharing, not a hard
// cap. Unset (the default): one renderer per page, as the engine chooses. A limit the user
// already gave among the engine's flags is left as it is.
#pragma once

#include <string>

namespace engine_flags {

// Whether the whitespace-separated `flags` hold `flag` itself, or `flag=VALUE` when
// `flag` ends in '='.
bool has(const std::string& flags, const std::string& flag);

// The engine's flags with the renderer limit of `setting` (VYN_HOST_RENDERER_LIMIT) added.
// An empty setting leaves them as they are; one that is not a number from 1 to 1000 does
// too, and says why in `problem`.
std::string withRendererLimit(const std::string& flags, const std::string& setting,
                              std::string& problem);

// Reads the environment and sets the engine's flags of this process; called before the
// engine starts.
void applyRendererLimit();

}  // namespace engine_flags
