#pragma once

#include <QFont>
#include <QRect>

// Dialog units as the dialog resource gives them, turned into pixels through the dialog
// font's metrics the way the original toolkit does: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height.
class CDialogUnits {
 public:
  explicit CDialogUnits(const QFont& font);

  int X(int units) const { return MulDiv(units, m_baseX, 4); }
  int Y(int units) const { return MulDiv(units, m_baseY, 8); }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  int BaseX() const { return m_baseX; }
  int BaseY() const { return m_baseY; }

 private:
  // Rounds to the nearest pixel, as the toolkit's own conversion does.
  static int MulDiv(int value, int numerator, int denominator) {
    return (value * numerator + denominator / 2) / denominator;
  }

  int m_baseX;
  int m_baseY;
};
