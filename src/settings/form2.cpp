/*
 * Lays out labels, boxes and a button from tables in twips and carries texts between the boxes and
 * form_. The constructor depends on its order: the font comes before the captions are measured,
 * and the boxes exist before LoadSettingsForm fills them. A click on the button runs form_.Save(),
 * and every close ends in closeEvent, which tells the outside through closed().
 */
#include "settings/form2.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "util/twips.h"

namespace tessaly::settings {
namespace {

// Places and sizes in twips: 1440 to the inch, so 15 to a pixel at 96 dpi.
struct TwipRect {
  int left, top, width, height;
};

constexpr int kClientWidth = 4680;
constexpr int kClientHeight = 2745;

struct LabelLayout {
  const char* name;
  const char* text;
  TwipRect rect;
};
// Entry i labels box i of kBoxRects, and i is also the box's SettingsBox value, so the order of
// both tables and of the enum must agree.
constexpr LabelLayout kLabels[] = {
    {"Label1", "FTPサーバ名", {120, 180, 1035, 180}},
    {"Label2", "ログインＩＤ", {120, 600, 1035, 180}},
    {"Label3", "パスワード", {120, 1020, 1035, 180}},
    {"Label4", "FTPフォルダ名", {60, 1440, 1140, 180}},
    {"Label5", "フルパス", {120, 1860, 1035, 180}},
};
constexpr TwipRect kBoxRects[] = {
    {1320, 60, 3255, 315}, {1320, 480, 3255, 315}, {1320, 900, 3255, 315},
    {1320, 1320, 3255, 315}, {1320, 1740, 3255, 315},
};
constexpr TwipRect kCommand1Rect = {3360, 2160, 1215, 495};

// The horizontal DPI serves heights as well as widths, which keeps the proportions. At 96 dpi a
// box of 3255 by 315 twips becomes 217 by 21 pixels.
int Px(int twips, const QWidget* w) { return util::TwipsToPixels(twips, w->logicalDpiX()); }

// The labels keep their designed boxes; a caption wider than its box in the font at hand is
// narrowed to fit rather than cut off.
void FitCaption(QLabel* label) {
  // A caption 92 pixels wide in a label of 69 gets a stretch of 100 * 69 / 92 = 75 percent. The
  // stretch never goes below 50, so a caption more than about twice as wide as its label can still
  // be cut off.
  int advance = label->fontMetrics().horizontalAdvance(label->text());
  if (advance <= label->width() || advance == 0) return;
  QFont narrow = label->font();
  narrow.setStretch(std::max(50, 100 * label->width() / advance));
  label->setFont(narrow);
}

QRect PxRect(const TwipRect& r, const QWidget* w) {
  return QRect(Px(r.left, w), Px(r.top, w), Px(r.width, w), Px(r.height, w));
}

}  // namespace

Form2::Form2(platform::Env& env, platform::Ui& ui, const platform::SecretStore& secrets,
             const std::string& appDir, FtpSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      form_(env, ui, *this, secrets, appDir, settings) {
  setObjectName("Form2");
  // Qt deletes the object after an accepted close, so it must be created with new and not used by
  // its owner afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("設定"));
  // Set before BuildControls because the child widgets inherit this font and FitCaption measures
  // with it.
  QFont f = font();
  f.setFamilies({"VL PGothic", "VL Gothic"});
  f.setPointSize(9);
  setFont(f);
  setFixedSize(Px(kClientWidth, this), Px(kClientHeight, this));
  BuildControls();
  form_.LoadSettingsForm();
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  Edit(SettingsBox::Text1)->setFocus();
}

void Form2::BuildControls() {
  // Created in focus order, so the chain runs Text1..Text5, Command1 without further help.
  for (int i = 0; i < kSettingsBoxCount; ++i) {
    const LabelLayout& designed = kLabels[i];
    auto* label = new QLabel(QString::fromUtf8(designed.text), this);
    label->setObjectName(designed.name);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setGeometry(PxRect(designed.rect, this));
    FitCaption(label);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString("Text%1").arg(i + 1));
    edit->setGeometry(PxRect(kBoxRects[i], this));
    boxes_[size_t(i)] = edit;
  }
  Edit(SettingsBox::Text3)->setEchoMode(QLineEdit::Password);
  command1_ = new QPushButton(QString::fromUtf8("保　存"), this);
  command1_->setObjectName("Command1");
  command1_->setGeometry(PxRect(kCommand1Rect, this));
  for (size_t i = 0; i + 1 < boxes_.size(); ++i) setTabOrder(boxes_[i], boxes_[i + 1]);
  setTabOrder(Edit(SettingsBox::Text5), command1_);
  connect(command1_, &QPushButton::clicked, this, [this] { form_.Save(); });
}

void Form2::SetBoxText(SettingsBox box, const std::string& text) {
  Edit(box)->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::string Form2::BoxText(SettingsBox box) const { return Edit(box)->text().toStdString(); }

void Form2::Close() { close(); }

// The deletion asked for by WA_DeleteOnClose is deferred to the event loop, so receivers of
// closed() called directly still find the window alive, and a close from within the button's click
// handler can return normally.
void Form2::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed();
}

}  // namespace tessaly::settings
