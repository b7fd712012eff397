# Shared by the scripts that build and start the program; sourced from the repository's top.

# Fails with a word to the user unless a graphical session is there to show the windows in.
require_graphical_session() {
  if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Tessaly is a desktop program: start $0 in a graphical session" \
      "(neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    exit 1
  fi
}

# build_targets TARGET...: configures build/ (optimised, with assertions) and builds TARGETs.
build_targets() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target "$@"
}
