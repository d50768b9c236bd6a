#pragma once

#include "base/ControlNames.h"

#include <array>
#include <cstdint>
#include <span>

// The main window's definition: every control with its container, place, size, initial text, font,
// colour and caption alignment, and the columns of the match list. Texts are UTF-8. No toolkit: the Qt
// window and the Windows window are both built from it.
namespace kv {

enum class ControlKind { GroupBox, Label, PushButton, ReportList, RichEdit, PictureBox };
enum class CaptionAlign { None, Left, Centre, Right };

inline constexpr int kGuiFont = 0; // the system's default GUI font
inline constexpr int kNoFont = -1; // the control sets its own (rich-edit and picture boxes)
inline constexpr std::uint32_t kSystemColour = 0xFF000000;

struct ControlDef
{
    const char* name;
    ControlKind kind;
    const char* container; // nullptr: the window's client area
    int x;
    int y;
    int width;
    int height;
    const char* text;
    int fontPixels; // character height, or kGuiFont / kNoFont
    bool bold;
    std::uint32_t rgb; // 0xRRGGBB or kSystemColour
    CaptionAlign align;
};

struct ColumnDef
{
    const char* title;
    int width;
};

inline constexpr char kMainWindowCaption[] = "Kickvane (v0.01)_Tolvaro 专版";
// The client area inside the 1237 x 687 outer size of a fixed-border window (4 px frame on each side,
// 23 px caption bar); every control ends at x 1226 and y 652 at most.
inline constexpr int kClientWidth = 1229;
inline constexpr int kClientHeight = 656;
inline constexpr int kOuterWidth = 1237;
inline constexpr int kOuterHeight = 687;

// Containers come before their children.
std::span<const ControlDef> MainWindowControls();
std::span<const ColumnDef> ReportColumns();

inline constexpr int kRichEditCount = 8;
inline constexpr std::array<const char*, kRichEditCount> kRichEditNames{
    control::kHomeResults[0], control::kHomeResults[1], control::kHomeResults[2], control::kHomeResults[3],
    control::kAwayResults[0], control::kAwayResults[1], control::kAwayResults[2], control::kAwayResults[3]};

} // namespace kv
