#pragma once

#include <QString>

class QWidget;

// The flat, rounded control skin. It dresses push buttons, check boxes, radio buttons, group boxes,
// edit boxes, combo boxes and spin boxes; every other kind of control keeps its normal look.
namespace kv::gui {

// Colour scheme 3 is the light silver-grey one; 1 and 2 give the same shapes in other tones.
QString ControlSkinStyleSheet(int scheme);

// Removes the skin from `window` and its children and applies it afresh. Group boxes draw their caption
// in the colour and at the alignment given by their properties "captionRgb" ("rrggbb") and
// "captionAlign" ("left", "centre", "right").
void SwitchControlSkinOn(QWidget& window, int scheme);

} // namespace kv::gui
