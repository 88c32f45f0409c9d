#pragma once

#include <QStyledItemDelegate>

class QComboBox;

// The camera list's entries stay the VID/PID/REV text the search after a reset compares;
// the open list draws each camera's USB port at the right of its entry.
class CCameraPortDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The port of entry `entry` ("1-1.2"), shown in the open list and as its tool tip.
void SetCameraPort(QComboBox& cameras, int entry, const QString& port);
// "Port 1-1.2" for the entry, empty when it has no port or there is no such entry.
QString CameraPortText(const QComboBox& cameras, int entry);
