#pragma once

// The scale the window is shown at. The definition (WindowDefinition.h) gives pixels at 96 dots per
// inch; a scale is how many pixels the window shows for 96 of them (96 as defined, 120 at 125 %, 144
// at 150 %). Geometry, fonts and pictures all follow the one scale. No toolkit: both windows use it.
namespace kv {

inline constexpr int kDefinitionScale = 96;
// Below half size the text is no longer readable; a smaller screen shows part of the window.
inline constexpr int kSmallestScale = 48;

// Pixels of the definition at that scale, rounded to the nearest (halves away from zero).
int ScalePixels(int pixels, int scale);

// Free room for the window (a work area) and the frame the system puts around its client area.
struct WindowRoom
{
    int width;
    int height;
    int frameWidth;  // both sides together
    int frameHeight; // caption bar and both borders
};

// The scale to show the window at: `wanted` (the screen's own) when the client area of the definition
// at that scale in its frame fits the room, else the largest scale at which it does, never below
// kSmallestScale.
int FittingScale(int wanted, const WindowRoom& room);

// Whether the client area at that scale in its frame fits the room.
bool WindowFits(int scale, const WindowRoom& room);

} // namespace kv
