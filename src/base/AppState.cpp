#include "base/AppState.h"

namespace kv {

void ShutdownCleanup(AppState& state)
{
    // Swapping with a fresh string releases the memory; clear() alone would keep it.
    std::string().swap(state.LastFeedToken);
    state.LastPayloadText.reset();
    std::string().swap(state.SavedCaption);
    state.SharedTextHelper.reset();
}

} // namespace kv
