// Ctrl+Tab and Ctrl+Shift+Tab move the keyboard focus on from a multi-line
// text field, as on the desktop's other text views: Tab itself may be the
// field's text (a script's indent), and without a way out the keyboard
// would stay in the field.
#pragma once

class QPlainTextEdit;

namespace vx {

// Makes Ctrl+Tab leave `field` (the filter is a child of the field).
void letCtrlTabLeave(QPlainTextEdit *field);

} // namespace vx
