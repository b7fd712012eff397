#pragma once
// The target list window: List1 shows the target folders (without their trailing separator),
// kept sorted and free of exact duplicates. Folders dropped on it are added, a double-click
// removes the selected entry after a question, and the menu-bar item "保存" saves the list to
// backuplist.txt and closes the window. The decisions are TargetListForm's; this window builds
// the controls, hands it the events and shows what it is told.
// Every close unloads the window and emits closed().
#include <QMainWindow>
#include <string>

#include "platform/ui.h"
#include "targets/mdl_listbox.h"
#include "targets/target_list_form.h"

class QAction;
class QMimeData;

namespace tessaly::targets {

class TargetListWidget;

class Form3 : public QMainWindow, private TargetListView {
  Q_OBJECT
 public:
  // A top-level window with WA_DeleteOnClose; loading reads appDir + "backuplist.txt".
  // `ui` must outlive it.
  Form3(platform::Env& env, platform::Ui& ui, const std::string& appDir, QWidget* parent = nullptr);

  // The entries as the list holds them (the file's bytes, without the trailing separator).
  const SortedList& entries() const { return form_.entries(); }

 signals:
  void closed();  // every close, by the close box or by the save

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddDropped(const QMimeData& data);
  void FitList();
  // TargetListView
  void ShowEntries(const SortedList& entries) override;
  std::optional<std::size_t> SelectedIndex() const override;
  void PlaceList(const TwipRect& rect) override;
  void Close() override;

  TargetListWidget* list1_ = nullptr;
  QObject* viewport_ = nullptr;  // List1's viewport: drops and double-clicks arrive there
  QWidget* client_ = nullptr;    // the client area under the menu bar
  QAction* menu_ = nullptr;
  TargetListForm form_;
};

}  // namespace tessaly::targets
