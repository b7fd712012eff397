#include "targets/form3.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <iterator>

#include "platform/fs.h"
#include "platform/path.h"
#include "targets/target_list.h"

namespace tessaly::targets {

using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

// List1: an entry dragged out of it travels as plain text.
class TargetListWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  QStringList mimeTypes() const override { return {"text/plain"}; }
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
constexpr int kListLeft = 60;
constexpr int kListTop = 60;
// The list's margins to the client area's right and bottom edges as designed (4680 - 60 - 4515,
// 3060 - 60 - 2940): the same fit as the outer size less 285 and 810 with the designed frame.
constexpr int kListRightMargin = 105;
constexpr int kListBottomMargin = 60;

int Px(int twips, const QWidget* w) { return (twips * w->logicalDpiX() + 720) / 1440; }

}  // namespace

Form3::Form3(platform::Ui& ui, const std::string& appDir, QWidget* parent)
    : QMainWindow(parent, Qt::Window), ui_(ui) {
  setObjectName("Form3");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("ターゲットリスト"));
  QFont f = font();
  f.setFamilies({"VL PGothic", "VL Gothic"});
  f.setPointSize(9);
  setFont(f);

  menu_ = menuBar()->addAction(QString::fromUtf8("保存"));
  menu_->setObjectName("menu");
  connect(menu_, &QAction::triggered, this, &Form3::SaveTargetList);

  auto* client = new QWidget(this);
  client->setObjectName("client");
  setCentralWidget(client);
  list1_ = new TargetListWidget(client);
  list1_->setObjectName("List1");
  list1_->setSelectionMode(QAbstractItemView::SingleSelection);
  list1_->setDragEnabled(true);
  list1_->setAcceptDrops(true);
  list1_->setDragDropMode(QAbstractItemView::DragDrop);
  list1_->setGeometry(Px(kListLeft, this), Px(kListTop, this), Px(4515, this), Px(2940, this));
  // Compared by address only, so that events during teardown never reach into dead widgets.
  viewport_ = list1_->viewport();
  client_ = client;
  viewport_->installEventFilter(this);
  client_->installEventFilter(this);

  resize(Px(kClientWidth, this), Px(kClientHeight, this) + menuBar()->sizeHint().height());
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

  backupListPath_ = appDir + kBackupListFileName;
  LoadTargetList();
}

void Form3::LoadTargetList() {
  ReadTargetList(backupListPath_, list_);
  Refresh();
}

void Form3::Refresh() {
  QStringList texts;
  texts.reserve(qsizetype(list_.size()));
  for (const std::string& entry : list_) texts << QString::fromUtf8(entry.data(), qsizetype(entry.size()));
  list1_->clear();
  list1_->addItems(texts);
}

void Form3::SaveTargetList() {
  if (ui_.Message(kSaveQuestion, MsgButtons::YesNo, MsgIcon::Question) != MsgAnswer::Yes) return;
  if (Status s = WriteTargetList(backupListPath_, list_); !s.ok()) {
    ui_.Message("ターゲットリストを保存できませんでした。\r\n" + s.reason(), MsgButtons::Ok,
                MsgIcon::None);
    return;
  }
  close();
}

void Form3::RemoveSelected() {
  QList<QListWidgetItem*> selected = list1_->selectedItems();
  if (selected.isEmpty()) return;  // nothing to name, nothing to remove
  int row = list1_->row(selected.front());
  if (row < 0 || size_t(row) >= list_.size()) return;
  auto entry = std::next(list_.begin(), row);
  std::string question = *entry + "\r\n" + kRemoveQuestion;
  if (ui_.Message(question, MsgButtons::YesNo, MsgIcon::Question) != MsgAnswer::Yes) return;
  list_.erase(entry);
  Refresh();
}

void Form3::AddDropped(const QMimeData& data) {
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    std::string path = url.toLocalFile().toStdString();
    // A folder named with a trailing separator is the same folder; the list keeps it bare.
    while (path.size() > 1 && path.back() == platform::kSep) path.pop_back();
    if (!platform::NormalFileExists(path)) AddItemUnique(list_, path);
  }
  Refresh();
}

void Form3::FitList() {
  if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  int width = std::max(0, client_->width() - Px(kListLeft + kListRightMargin, this));
  int height = std::max(0, client_->height() - Px(kListTop + kListBottomMargin, this));
  list1_->setGeometry(Px(kListLeft, this), Px(kListTop, this), width, height);
}

bool Form3::eventFilter(QObject* watched, QEvent* event) {
  if (watched == client_) {
    if (event->type() == QEvent::Resize) FitList();
    return false;
  }
  if (watched != viewport_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData()->hasUrls()) {
        drag->acceptProposedAction();
      } else {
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
      RemoveSelected();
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
