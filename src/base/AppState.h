#pragma once

#include "text/TextHelper.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

// The program-wide state: one instance, owned by the program's entry and handed to whoever needs it.
// The texts are GBK bytes and start empty.
struct AppState
{
    // Stateless, so the GUI thread and an update thread may use it at the same time.
    std::unique_ptr<TextHelper> SharedTextHelper;
    // Written only by the update worker (one at a time).
    std::string LastFeedToken;
    // Shared read-only with the rows of the match list, which are cut out of it; null until the first
    // payload arrives.
    std::shared_ptr<const std::string> LastPayloadText;
    // The window caption as created; written once before any update thread exists.
    std::string SavedCaption;
    // Index of the list row being filled.
    std::int32_t CurrentRow = 0;
};

// Frees the three texts and SharedTextHelper. Call only once no other thread uses the state.
void ShutdownCleanup(AppState& state);

} // namespace kv
