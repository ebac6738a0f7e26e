// Window geometry in twips (15 to a pixel at 96 dpi; the device-pixel ratio
// scales the rest) and the look shared by the configurator's windows.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QScreen>
#include <QWidget>

constexpr int Twips(int twips) { return (twips + 7) / 15; }

inline QRect TwipsRect(int left, int top, int width, int height) {
  return {Twips(left), Twips(top), Twips(width), Twips(height)};
}

// A control named as in the window's design, placed in its parent.
template <typename Control>
Control* Place(QWidget* parent, const QString& name, int left, int top, int width, int height) {
  auto* control = new Control(parent);
  control->setObjectName(name);
  control->setGeometry(TwipsRect(left, top, width, height));
  return control;
}

// The forms' font. The layout is sized for it: where it is missing, faces
// of about its width stand in before the system's sans-serif face.
inline QFont FormFont(qreal points = 8.25, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

inline QFont BoldFormFont() { return FormFont(8.25, true); }

inline void SetTextColour(QWidget& widget, QColor colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  widget.setPalette(palette);
}

// Title bar with only a close box.
inline Qt::WindowFlags CloseBoxOnly(Qt::WindowType kind) {
  return kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
         Qt::WindowCloseButtonHint;
}

inline void CenterOnScreen(QWidget& window) {
  const QRect area = window.screen()->availableGeometry();
  window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}
