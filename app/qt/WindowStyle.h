#pragma once

#include <QColor>
#include <Qt>
#include <string>

// The result must be read from two metres: its letters are this many pixels high.
inline constexpr int kResultPixelSize = 48;

// The ground of the result band. FAIL's dark red stands on a light red; PASS's green is too
// light for any light ground, so it stands on a dark green. N/A has none of its own (an
// invalid colour): it takes the dialog's ground, a shade darker.
QColor ResultBackground(const std::string& resultText);

// The windows of a fixed size: a title, the system menu and the close box, nothing to
// minimise or maximise.
inline constexpr Qt::WindowFlags kFixedDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;
