#pragma once

#include <QDialog>
#include <string>

#include "app/QuillmarkDlg.h"
#include "app/QuillmarkView.h"
#include "app/qt/QtMessageBox.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The burner dialog's window: the controls of the dialog resource at their places, drawn
// from the model, with the operator's actions forwarded to it. It holds no logic.
class CQuillmarkWindow final : public QDialog, public IQuillmarkView {
 public:
  CQuillmarkWindow(IVtxStation& station, std::string programDirectory,
                   IDeviceMonitor* monitor = nullptr, IMessageBox* messageBox = nullptr);
  ~CQuillmarkWindow() override;

  CQuillmarkDlg& Model() { return m_model; }
  // Initialisation (before the window is shown) and the end of its run.
  void InitDialog();
  void Destroy();

  void ShowAbout();

  // IQuillmarkView
  void UpdateControls() override;
  std::optional<std::string> ChooseFirmwareFile() override;
  void EndDialog() override;
  void MessagesWaiting() override;

  // The file-open dialog's filter.
  static constexpr const char* kFirmwareFilter = "Firmware(*.vxf)";

 protected:
  void accept() override;
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();

  std::string m_programDirectory;
  CQtMessageBox m_qtBox;
  CQuillmarkDlg m_model;

  QLineEdit* m_firmwarePath = nullptr;
  QPushButton* m_browse = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_start = nullptr;
  QLineEdit* m_currentSerial = nullptr;
  QLineEdit* m_status = nullptr;
  QLabel* m_result = nullptr;
  QComboBox* m_cameras = nullptr;
  QLabel* m_cameraPort = nullptr;
  QLabel* m_counters = nullptr;     // PASS, FAIL and all since the image was chosen, and today
  QLabel* m_recentUnits = nullptr;  // the last units, newest first
};
