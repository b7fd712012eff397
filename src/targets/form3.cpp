/*
 * Joins Qt's widgets to a TargetListForm: events go in through form_, which answers by calling
 * back the private TargetListView overrides. An event filter on the list's viewport takes drops
 * and double-clicks before the list handles them, and one on the client area turns its resizes
 * into new list geometry. Sizes are exchanged with the form in twips and become pixels only here.
 */
#include "targets/form3.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <vector>

#include "util/twips.h"

namespace tessaly::targets {

// List1: an entry dragged out of it travels as plain text.
class TargetListWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  QStringList mimeTypes() const override { return {"text/plain"}; }
  // The drag carries just the entry's text, not Qt's own item format. List1 selects one entry at a
  // time, so the first item is the whole selection.
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
    auto* data = new QMimeData;
    if (!items.isEmpty()) data->setText(items.front()->text());
    return data;
  }
};

namespace {

// Sizes in twips (15 to a pixel at 96 dpi). The client area lies under the menu bar.
constexpr int kClientWidth = 4680;
constexpr int kClientHeight = 3060;
// At 96 dpi this is 301 by 196 pixels at (4, 4) in a client area of 312 by 204, leaving 7 pixels
// on the right and 4 below.
constexpr TwipRect kList1Rect = {60, 60, 4515, 2940};

int Px(int twips, const QWidget* w) { return util::TwipsToPixels(twips, w->logicalDpiX()); }
int Twips(int px, const QWidget* w) { return util::PixelsToTwips(px, w->logicalDpiX()); }
QRect PxRect(const TwipRect& r, const QWidget* w) {
  return QRect(Px(r.left, w), Px(r.top, w), Px(r.width, w), Px(r.height, w));
}

}  // namespace

// form_ gets this window as its view before any widget exists, which works because its constructor
// only keeps the reference.
Form3::Form3(platform::Env& env, platform::Ui& ui, const std::string& appDir, QWidget* parent)
    : QMainWindow(parent, Qt::Window), form_(env, ui, *this, appDir) {
  setObjectName("Form3");
  // Qt defers this deletion to the event loop, so a save that closes the window can still return
  // through form_. The window has to be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("ターゲットリスト"));
  QFont f = font();
  f.setFamilies({"VL PGothic", "VL Gothic"});
  f.setPointSize(9);
  setFont(f);

  menu_ = menuBar()->addAction(QString::fromUtf8("保存"));
  menu_->setObjectName("menu");
  connect(menu_, &QAction::triggered, this, [this] { form_.SaveTargetList(); });

  auto* client = new QWidget(this);
  client->setObjectName("client");
  setCentralWidget(client);
  list1_ = new TargetListWidget(client);
  list1_->setObjectName("List1");
  list1_->setSelectionMode(QAbstractItemView::SingleSelection);
  list1_->setDragEnabled(true);
  list1_->setAcceptDrops(true);
  list1_->setDragDropMode(QAbstractItemView::DragDrop);
  list1_->setGeometry(PxRect(kList1Rect, this));
  // Compared by address only, so that events during teardown never reach into dead widgets.
  viewport_ = list1_->viewport();
  client_ = client;
  viewport_->installEventFilter(this);
  client_->installEventFilter(this);

  // The window's height includes the menu bar, while the twip sizes cover only the area under it.
  resize(Px(kClientWidth, this), Px(kClientHeight, this) + menuBar()->sizeHint().height());
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

  // Loading comes last because it calls ShowEntries at once, which needs list1_.
  form_.LoadTargetList();
}

// Rows follow the order of `entries` one to one; RemoveSelected relies on this when it uses a row
// as a position in the list.
void Form3::ShowEntries(const SortedList& entries) {
  QStringList texts;
  texts.reserve(qsizetype(entries.size()));
  for (const std::string& entry : entries) texts << QString::fromUtf8(entry.data(), qsizetype(entry.size()));
  list1_->clear();
  list1_->addItems(texts);
}

std::optional<std::size_t> Form3::SelectedIndex() const {
  QList<QListWidgetItem*> selected = list1_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  int row = list1_->row(selected.front());
  if (row < 0) return std::nullopt;
  return std::size_t(row);
}

void Form3::PlaceList(const TwipRect& rect) { list1_->setGeometry(PxRect(rect, this)); }

void Form3::Close() { close(); }

void Form3::AddDropped(const QMimeData& data) {
  std::vector<std::string> paths;
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  form_.AddDropped(paths);
}

void Form3::FitList() {
  // The states are flags that can be combined, so the window counts as normal only when none of
  // the three is set.
  bool normal = !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
  form_.FitList(normal, Twips(client_->width(), this), Twips(client_->height(), this));
}

bool Form3::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_) {
    if (event->type() == QEvent::Resize) FitList();
    // The resize is only observed; false lets the client widget handle it as well.
    return false;
  }
  if (watched != viewport_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData()->hasUrls()) {
        drag->acceptProposedAction();
      } else {
        // Entries dragged out of List1 carry text and no URLs, so they cannot be dropped back on
        // it.
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->mimeData()->hasUrls()) {
        AddDropped(*drop->mimeData());
        drop->acceptProposedAction();
      } else {
        drop->ignore();
      }
      return true;
    }
    case QEvent::MouseButtonDblClick:
      // The first press of the double-click has already reached the list and selected the entry,
      // so no position is passed on.
      form_.RemoveSelected();
      return true;
    default:
      return false;
  }
}

void Form3::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed();
}

}  // namespace tessaly::targets
