// The main of the windows' tests: the common controls and OLE as the program sets them up, then
// every test.
#include <gtest/gtest.h>

#include "platform/win32_api.h"

#include <commctrl.h>
#include <ole2.h>

int main(int argc, char** argv) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  OleInitialize(nullptr);  // as the program does, for drags out of the windows
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
