#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

namespace tessaly::app {
namespace {

QPixmap Draw(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2b, 0x6c, 0xb0));
  p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
  p.setBrush(Qt::white);
  const double s = size / 32.0;
  // An up arrow on the left; the same arrow turned half round gives the down arrow on the right.
  QPainterPath up;
  up.moveTo(10 * s, 5 * s);
  up.lineTo(16 * s, 13 * s);
  up.lineTo(12 * s, 13 * s);
  up.lineTo(12 * s, 27 * s);
  up.lineTo(8 * s, 27 * s);
  up.lineTo(8 * s, 13 * s);
  up.lineTo(4 * s, 13 * s);
  up.closeSubpath();
  p.drawPath(up);
  p.drawPath(QTransform().translate(size, size).rotate(180).map(up));
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(Draw(size));
  return icon;
}

}  // namespace tessaly::app
