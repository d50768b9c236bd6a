#pragma once

#include <string>

#include <windows.h>

namespace kv::win32 {

// Answers WM_GETOBJECT for a picture box: the standard accessible object of the control, presented as
// a graphic whose name and description are `description` (what the box shows, for whoever cannot see
// it). 0 for another object id: the caller passes the message on.
LRESULT DescribedGraphicObject(HWND control, WPARAM wParam, LPARAM lParam, const std::wstring& description);

// Tells assistive technology that the control's name has changed.
void AnnounceNameChange(HWND control);

} // namespace kv::win32
