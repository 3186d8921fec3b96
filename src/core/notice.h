#pragma once
// What the core must tell the user outside the upgrade (the package check, the
// downloads) goes out through this interface, so that the same code serves the window
// and the command line. The upgrade's own questions go through UpgradePrompts.

#include <QString>

namespace qv {

enum class MessageIcon { None, Information, Error };

class UserNotice {
public:
    virtual ~UserNotice() = default;

    // A standard message box with one OK button (blocks until dismissed in the window).
    virtual void standardMessage(const QString &caption, const QString &text, MessageIcon icon) = 0;
};

} // namespace qv
