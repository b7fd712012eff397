#pragma once
// Text dragged out of a window with OLE drag and drop, as a list's automatic drag offers it:
// Unicode text, and the same text in the ANSI code page for programs that take only that.
// The thread must have called OleInitialize.
#include <string>

#include "platform/win32_api.h"

#include <ole2.h>

namespace tessaly::platform {

// A data object that holds `text` as CF_UNICODETEXT and CF_TEXT (in global memory, the
// content aspect). Starts with one reference, which the caller releases.
IDataObject* NewTextDataObject(const std::wstring& text);

// Drags `text` out of the window under the mouse until the left button is released or Escape
// is pressed; returns the effect the drop target chose (DROPEFFECT_NONE when none took it).
// The drop target may only copy the text.
DWORD DragTextOut(const std::wstring& text);

}  // namespace tessaly::platform
