/*
 * Keeps each camera's port in an item data role of its own, leaving the entry text untouched.
 * SetCameraPort stores the bare port; the delegate reads it back to measure and paint a row, and
 * CameraPortText reads it for other callers.
 */
#include "app/qt/CameraPortDelegate.h"

#include <QComboBox>
#include <QPainter>

namespace {

// QComboBox keeps an entry's user data in Qt::UserRole, so the port takes the next role.
constexpr int kPortRole = Qt::UserRole + 1;
constexpr int kGap = 16;

QString PortText(const QModelIndex& index) {
  const QString port = index.data(kPortRole).toString();
  return port.isEmpty() ? QString() : QStringLiteral("Port ") + port;
}

}  // namespace

void CCameraPortDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  const QString port = PortText(index);
  if (port.isEmpty()) return;
  // The view paints further rows with this painter, so the pen change must not outlast this one.
  painter->save();
  painter->setPen(option.palette.color(
      (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(option.rect.adjusted(0, 0, -kGap / 2, 0), Qt::AlignRight | Qt::AlignVCenter,
                    port);
  painter->restore();
}

QSize CCameraPortDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const QString port = PortText(index);
  // A port text 60 pixels wide asks for 76 more.
  if (!port.isEmpty()) size.rwidth() += kGap + option.fontMetrics.horizontalAdvance(port);
  return size;
}

void SetCameraPort(QComboBox& cameras, int entry, const QString& port) {
  cameras.setItemData(entry, port, kPortRole);
  cameras.setItemData(entry, port.isEmpty() ? QString() : QStringLiteral("Port ") + port,
                      Qt::ToolTipRole);
}

QString CameraPortText(const QComboBox& cameras, int entry) {
  if (entry < 0 || entry >= cameras.count()) return {};
  return PortText(cameras.model()->index(entry, 0));
}
