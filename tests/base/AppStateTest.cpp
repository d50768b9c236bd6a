/*
 * Checks that ShutdownCleanup empties the program-wide state and can be run a second time.
 */
#include "base/AppState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(AppState, ShutdownCleanupFreesTheProgramWideState)
{
    kv::AppState state;
    state.SharedTextHelper = std::make_unique<kv::TextHelper>();
    state.LastFeedToken = std::string(32, 'a');
    state.LastPayloadText = std::make_shared<const std::string>("DATA4notice DATA4");
    state.SavedCaption = "Kickvane";
    state.CurrentRow = 7;
    kv::ShutdownCleanup(state);
    EXPECT_EQ(state.SharedTextHelper, nullptr);
    EXPECT_TRUE(state.LastFeedToken.empty());
    EXPECT_EQ(state.LastPayloadText, nullptr);
    EXPECT_TRUE(state.SavedCaption.empty());
    // No expectation follows this call: the test passes as long as a repeat on state that is
    // already empty does not crash.
    kv::ShutdownCleanup(state); // a second run finds nothing to free
}

} // namespace
