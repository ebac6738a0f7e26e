/*
 * Lays out a small form at fixed positions, fills it with the selected tag and then works only on
 * button clicks. Write and Read both start from the index typed at that moment, which may differ
 * from the tag shown. Both finish in ShowValue, which asks the library for the value, so the
 * controller field never merely echoes the typed text. Nothing refreshes the fields between
 * clicks.
 */
#include "tag_value_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "form_metrics.h"
#include "library.h"
#include "main_window.h"
#include "message_box.h"
#include "numbers.h"
#include "typed_input.h"

namespace {

// Bold, in the given colour or the usual one.
QLabel* Caption(QWidget* parent, const QString& name, const QString& text, int left, int top,
                int width, int height, QColor colour = {}) {
  auto* label = Place<QLabel>(parent, name, left, top, width, height);
  label->setText(text);
  label->setFont(BoldFormFont());
  // The default QColor is invalid and leaves the label's own colour alone.
  if (colour.isValid()) SetTextColour(*label, colour);
  return label;
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& text, int left) {
  // Both buttons share one row and differ only in their left edge: the first spans 120 to 2295,
  // the second starts at 2460.
  auto* button = Place<QPushButton>(parent, name, left, 1080, 2175, 315);
  button->setText(text);
  button->setFont(BoldFormFont());
  // Push buttons in a QDialog are auto-default, so Enter in a text field would otherwise click one
  // and could queue a write.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TagValueDialog::TagValueDialog(MainWindow& main) : QDialog(&main), main_(main) {
  setObjectName(QStringLiteral("Форма4"));
  setWindowTitle(QStringLiteral("Запись нового значения"));
  setWindowFlags(CloseBoxOnly(Qt::Tool));
  setFont(FormFont());
  resize(Twips(4920), Twips(2280));

  const QColor dark_blue(0, 0, 128), green(0, 128, 0);
  Caption(this, QStringLiteral("Метка1"), QStringLiteral("Индекс"), 540, 120, 735, 255, dark_blue);
  index_ = Place<QLineEdit>(this, QStringLiteral("T1"), 480, 360, 795, 315);
  Caption(this, QStringLiteral("Метка2"), QStringLiteral("Имя тега"), 1860, 120, 915, 255, green);
  name_ = Place<QLineEdit>(this, QStringLiteral("T2"), 1320, 360, 2055, 315);
  Caption(this, QStringLiteral("Метка3"), QStringLiteral("Тип тега"), 3480, 120, 855, 255, green);
  type_ = Place<QLineEdit>(this, QStringLiteral("T3"), 3420, 360, 915, 315);

  // The frame is the parent of the value fields and buttons, so their positions count from its
  // corner: top 1080 in the frame is 1800 in the dialog.
  auto* frame = Place<QGroupBox>(this, QStringLiteral("Рамка1"), 60, 720, 4815, 1515);
  frame->setTitle(QStringLiteral("Запись тега"));
  new_value_ = Place<QLineEdit>(frame, QStringLiteral("T4"), 120, 300, 1395, 315);
  new_value_->setText(QStringLiteral("0"));
  Caption(frame, QStringLiteral("Метка4"), QStringLiteral("Новое значение тега (для записи)"), 1620,
          360, 3135, 255);
  value_ = Place<QLineEdit>(frame, QStringLiteral("T5"), 120, 660, 1395, 315);
  Caption(frame, QStringLiteral("Метка5"), QStringLiteral("Значение тега в контроллере"), 1620, 720,
          3135, 255);
  connect(Button(frame, QStringLiteral("Комманда2"), QStringLiteral("Запись"), 120),
          &QPushButton::clicked, this, &TagValueDialog::Write);
  connect(Button(frame, QStringLiteral("Комманда3"), QStringLiteral("Чтение"), 2460),
          &QPushButton::clicked, this, &TagValueDialog::Read);

  const lib::TagInfo tag = lib::GetTag(SelTeg);
  name_->setText(tag.name);
  type_->setText(TypeName(tag.type));
  ShowValue(SelTeg, tag.type);
  index_->setText(QString::number(SelTeg));
}

std::optional<int32_t> TagValueDialog::TypedTag() {
  // The upper bound is the size of the table, not the number of tags in the project. It also keeps
  // the cast below from losing digits.
  const auto tag =
      TypedWholeNumber(this, QStringLiteral("Индекс тега"), index_->text(), 0, ZENTRIK_TEGS - 1);
  if (!tag) return std::nullopt;
  return static_cast<int32_t>(*tag);
}

void TagValueDialog::ShowValue(int32_t tag, int32_t type) {
  // "Error" stands in when the library gives no text for the value.
  value_->setText(lib::ValueText(tag, type, GeneralFloatText).value_or(QStringLiteral("Error")));
}

void TagValueDialog::Write() {
  const auto tag = TypedTag();
  if (!tag) return;
  const int32_t type = lib::GetTegType(*tag);
  // The type is asked for anew because the index may have been edited since the type field was
  // filled. This check relies on the type constants being consecutive, and it lets the switch
  // below do without a default.
  if (type < ZENTRIK_TYPE_BOOLEAN || type > ZENTRIK_TYPE_FLOAT) return;
  // A text that is no value of the tag's type is refused with a message and
  // leaves the dialog as it was.
  const auto value = TypedTegValue(this, type, new_value_->text());
  if (!value) return;
  switch (type) {
    // True goes out as -1, all bits set, whatever nonzero number was typed: 1 and 5 both become
    // -1.
    case ZENTRIK_TYPE_BOOLEAN: lib::WriteBoolean(*tag, value->integer != 0 ? -1 : 0); break;
    case ZENTRIK_TYPE_INTEGER: lib::WriteInteger(*tag, value->integer); break;
    case ZENTRIK_TYPE_TIMER: lib::WriteTimer(*tag, value->integer); break;
    case ZENTRIK_TYPE_FLOAT: lib::WriteFloat(*tag, value->real); break;
  }
  ShowValue(*tag, type);
  // Without the poll thread the write would wait unseen, perhaps for hours.
  if (!main_.MonitorOn())
    ShowMessage(this, QStringLiteral("Запись поставлена в очередь и будет отправлена, когда "
                                     "включится опрос (Вид → Монитор)."));
}

void TagValueDialog::Read() {
  const auto tag = TypedTag();
  if (!tag) return;
  // Name, type and value are all renewed here, so that the fields describe the same tag after
  // another index is typed.
  const lib::TagInfo info = lib::GetTag(*tag);
  name_->setText(info.name);
  type_->setText(TypeName(info.type));
  ShowValue(info.index, info.type);
}
