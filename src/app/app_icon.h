#pragma once
// The program's icon, drawn at start-up (no image files to ship): an up and a down arrow.
#include <QIcon>

namespace tessaly::app {

QIcon AppIcon();

}  // namespace tessaly::app
