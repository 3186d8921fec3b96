#pragma once
// The keyboard focus mark of the tool's own controls. A control shows it only while
// the keyboard is what the user last worked with (a key press since the last mouse
// press), so a mouse user sees the pages exactly as before and a keyboard user always
// sees where the next Space or Return goes.
#include <QRect>

class QPainter;
class QWidget;

namespace qv {

// True when the last input the application received was a key press rather than a
// mouse press. Watching starts at the first call.
bool keyboardInUse();

// Should `w`, which has the focus or not, show its focus mark now.
bool showsFocusMark(const QWidget *w);

// Draws the mark inside `r`: a light blue rounded outline, two device-independent
// pixels wide at 96 DPI and grown with the resolution.
void drawFocusMark(QPainter &p, const QRect &r, int dpi);

} // namespace qv
