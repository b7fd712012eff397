# The Windows build, included from the top-level CMakeLists.txt when WIN32. The executables
# that ship go to bin/; the tests under tests/windows run through wine (see there).
option(TESSALY_WINDOWS_TESTS "Build the Windows tests (GoogleTest from /usr/src/googletest)" ON)
# Off leaves the archiver (src/archiver, tessaly-lha.exe) and its tests out, for a tree whose archiver
# does not build with mingw yet; everything else builds and is tested as usual.
option(TESSALY_WINDOWS_LHA "Build the archiver and tessaly-lha.exe in the Windows build" ON)

find_package(Threads REQUIRED)
include_directories(${CMAKE_SOURCE_DIR}/src)
# UTF-16 Win32 entry points everywhere; nothing of windows.h's min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
set(TESSALY_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

add_subdirectory(src/platform)
add_subdirectory(src/util)
if(TESSALY_WINDOWS_LHA)
  add_subdirectory(src/archiver)
  set_target_properties(tessaly-lha PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TESSALY_BIN_DIR})
endif()
add_subdirectory(src/ftp)

# The windows: the Ui on message boxes and the event pump, and the pieces the three windows
# share; the settings window, the target list window and the main window; the resource script
# (icon, version, manifest) goes into Tessaly.exe and into the windows' tests.
enable_language(RC)
set(TESSALY_RESOURCES ${CMAKE_SOURCE_DIR}/src/app/tessaly.rc)
add_library(tessaly_platform_win32ui STATIC src/platform/ui_win32.cpp src/platform/ui_win32_window.cpp
  src/platform/ui_win32_drag.cpp)
target_link_libraries(tessaly_platform_win32ui PUBLIC tessaly_platform user32 gdi32 comctl32 shell32 ole32 uuid)
add_subdirectory(src/settings)
add_subdirectory(src/targets)
add_subdirectory(src/scan)
# The archive bridge needs the archiver; the runs and Tessaly.exe need both (src/app).
if(TARGET tessaly_archiver)
  add_subdirectory(src/lzh)
endif()
add_subdirectory(src/app)

if(TESSALY_WINDOWS_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/windows/CMakeLists.txt)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
