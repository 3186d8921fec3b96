#pragma once
// What the core must ask or tell the user goes out through this interface, so that
// the same flows serve the window and the command line.
#include "core/textitem.h"

#include <QString>

namespace qv {

enum class MessageIcon { None, Information, Error };

class UserNotice {
public:
    virtual ~UserNotice() = default;

    // A standard message box with one OK button (blocks until dismissed in the window).
    virtual void standardMessage(const QString &caption, const QString &text, MessageIcon icon) = 0;

    // The tool's own message box as a YES/NO question: 1 for YES, 2 for NO or close.
    virtual int askQuestion(const TextItem &item) = 0;

    // The tool's own message box as a notice with OK only (its result is always 2).
    virtual void showNotice(const TextItem &item) = 0;
};

} // namespace qv
