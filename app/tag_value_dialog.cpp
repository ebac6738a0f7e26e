#include "tag_value_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "form_metrics.h"
#include "library.h"
#include "main_window.h"
#include "numbers.h"

namespace {

// Bold, in the given colour or the usual one.
QLabel* Caption(QWidget* parent, const QString& name, const QString& text, int left, int top,
                int width, int height, QColor colour = {}) {
  auto* label = Place<QLabel>(parent, name, left, top, width, height);
  label->setText(text);
  label->setFont(BoldFormFont());
  if (colour.isValid()) SetTextColour(*label, colour);
  return label;
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& text, int left) {
  auto* button = Place<QPushButton>(parent, name, left, 1080, 2175, 315);
  button->setText(text);
  button->setFont(BoldFormFont());
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TagValueDialog::TagValueDialog(QWidget* parent) : QDialog(parent) {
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

std::optional<int32_t> TagValueDialog::TypedTag() const {
  const auto tag = ToInt32(ReadNumber(index_->text()));
  if (tag && *tag >= 0 && *tag < ZENTRIK_TEGS) return tag;
  return std::nullopt;
}

void TagValueDialog::ShowValue(int32_t tag, int32_t type) {
  value_->setText(lib::ValueText(tag, type, GeneralFloatText).value_or(QStringLiteral("Error")));
}

void TagValueDialog::Write() {
  const auto tag = TypedTag();
  if (!tag) return;
  const int32_t type = lib::GetTegType(*tag);
  const double value = ReadNumber(new_value_->text());
  // A value that does not fit the tag's type is refused like an unknown type.
  switch (type) {
    case ZENTRIK_TYPE_BOOLEAN: lib::WriteBoolean(*tag, value != 0 ? -1 : 0); break;
    case ZENTRIK_TYPE_INTEGER: {
      const auto v = ToInt16(value);
      if (!v) return;
      lib::WriteInteger(*tag, *v);
      break;
    }
    case ZENTRIK_TYPE_TIMER: {
      const auto v = ToInt32(value);
      if (!v) return;
      lib::WriteTimer(*tag, *v);
      break;
    }
    case ZENTRIK_TYPE_FLOAT: {
      const auto v = ToFloat(value);
      if (!v) return;
      lib::WriteFloat(*tag, *v);
      break;
    }
    default: return;
  }
  ShowValue(*tag, type);
}

void TagValueDialog::Read() {
  const auto tag = TypedTag();
  if (!tag) return;
  const lib::TagInfo info = lib::GetTag(*tag);
  name_->setText(info.name);
  type_->setText(TypeName(info.type));
  ShowValue(info.index, info.type);
}
