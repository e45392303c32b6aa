#include "rendering.h"

#include <gtest/gtest.h>

TEST(Rendering, SoftwareWhereNoGraphicsProcessorWorksUnlessTheUserChose) {
    struct Case {
        const char* choice;
        bool backendChosen;
        const char* flags;
        bool renderNode;
        bool software;
    } cases[] = {
        // auto (unset): software without a render node or with the engine's GPU off.
        {"", false, "", false, true},
        {"", false, "", true, false},
        {"", false, "--disable-gpu", true, true},
        {"", false, "--foo --disable-gpu --bar", true, true},
        {"auto", false, "--disable-gpu-compositing", true, false},
        // An explicit choice wins over what the machine has.
        {"gpu", false, "--disable-gpu", false, false},
        {"software", false, "", true, true},
        // So does the toolkit's own setting, when the user made it.
        {"software", true, "--disable-gpu", false, false},
        {"", true, "", false, false},
    };
    for (const Case& c : cases) {
        rendering::Inputs inputs{c.choice, c.backendChosen, c.flags, c.renderNode};
        EXPECT_EQ(rendering::softwareCompositing(inputs), c.software)
            << "choice '" << c.choice << "', backend set " << c.backendChosen << ", flags '"
            << c.flags << "', render node " << c.renderNode;
    }
}
