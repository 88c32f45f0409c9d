/*
 * Picks the result band's ground by exact, case-sensitive text.
 */
#include "app/qt/WindowStyle.h"

QColor ResultBackground(const std::string& resultText) {
  if (resultText == "PASS") return QColor(0, 40, 0);
  if (resultText == "FAIL") return QColor(255, 214, 214);
  return QColor();
}
