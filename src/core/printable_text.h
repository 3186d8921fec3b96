#pragma once
// Text from outside the program (a unit's fields, the update server's values) is shown
// in the window and printed on terminals; control characters in it would move the
// cursor, clear the screen or retitle the terminal. They are shown as U+FFFD instead.
#include <QString>

namespace qv {

inline bool isControlChar(char16_t u)
{
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}

inline QString printableText(QString s)
{
    for (QChar &c : s) {
        if (isControlChar(c.unicode()))
            c = QChar(0xFFFD);
    }
    return s;
}

} // namespace qv
