// How the host's windows put the engine's frames on screen. Where no graphics processor
// does the work (no render node, or the engine told not to use one), composing the frames
// through OpenGL runs the software rasteriser's threads on every frame and keeps the host
// busy for seconds after each page; composing them in software costs a fraction of that.
// VYN_HOST_RENDERING chooses: "software", "gpu" (the toolkit's own choice), or unset
// ("auto"): software where no graphics processor is used. A QT_QUICK_BACKEND the user set
// is left as it is.
#pragma once

#include <string>

namespace rendering {

struct Inputs {
    std::string choice;          // VYN_HOST_RENDERING
    bool backendChosen = false;  // QT_QUICK_BACKEND is set
    std::string engineFlags;     // QTWEBENGINE_CHROMIUM_FLAGS
    bool renderNode = false;     // a graphics processor's render node exists
};

// Whether the windows compose their frames in software.
bool softwareCompositing(const Inputs& inputs);

// Reads the environment and the device nodes, and makes the choice for this process;
// called before the application object is made.
void choose();

}  // namespace rendering
