#pragma once

#include <QDialog>

// "About Lumicarve": the application icon, the version line, the notice and OK.
class CAboutDialog final : public QDialog {
 public:
  explicit CAboutDialog(QWidget* parent);
};
