#pragma once
// The target list window: List1 shows the target folders (without their trailing separator),
// kept sorted and free of exact duplicates. Folders dropped on it are added, a double-click
// removes the selected entry after a question, and the menu-bar item "保存" saves the list to
// backuplist.txt and closes the window. Every close unloads the window and emits closed().
#include <QMainWindow>
#include <string>

#include "platform/ui.h"
#include "targets/mdl_listbox.h"

class QAction;
class QMimeData;

namespace tessaly::targets {

class TargetListWidget;

inline constexpr const char* kSaveQuestion = "設定を保存しますか？";
inline constexpr const char* kRemoveQuestion = "を消去しますか";

class Form3 : public QMainWindow {
  Q_OBJECT
 public:
  // A top-level window with WA_DeleteOnClose; loading reads appDir + "backuplist.txt".
  // `ui` must outlive it.
  Form3(platform::Ui& ui, const std::string& appDir, QWidget* parent = nullptr);

  // The entries as the list holds them (the file's bytes, without the trailing separator).
  const SortedList& entries() const { return list_; }

 signals:
  void closed();  // every close, by the close box or by the save

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LoadTargetList();
  void SaveTargetList();
  void RemoveSelected();
  void AddDropped(const QMimeData& data);
  void FitList();
  void Refresh();

  platform::Ui& ui_;
  std::string backupListPath_;
  SortedList list_;
  TargetListWidget* list1_ = nullptr;
  QObject* viewport_ = nullptr;  // List1's viewport: drops and double-clicks arrive there
  QWidget* client_ = nullptr;    // the client area under the menu bar
  QAction* menu_ = nullptr;
};

}  // namespace tessaly::targets
