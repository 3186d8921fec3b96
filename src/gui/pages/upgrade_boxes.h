#pragma once
// The device page's boxes of the upgrade: what the flow asks and tells, in the tool's
// own message box, with each box's texts, font size and offsets.
#include "core/protocol/upgrade_flow.h"
#include "gui/controls/textitem.h"

#include <functional>

class QWidget;

namespace qv {

class UpgradeBoxes : public UpgradePrompts {
public:
    // The texts exactly as the boxes show them (centred with blanks and line breaks).
    static const QString kNotForThisDeviceText;
    static const QString kUpToDateText;
    static const QString kConfirmText;
    static const QString kNotConnectedText;
    static const QString kFinishedText;

    // The box of each notice, of the confirmation (with the package's version texts),
    // and of a failure (the tool's own words).
    static TextItem noticeItem(Notice notice);
    static TextItem confirmItem(const QString &rxVersionText, const QString &txVersionText);
    static TextItem failureItem(const QString &text);
    // Whether a notice's text is broken at word boundaries to fit the box: the tool's
    // own texts are (and every failure's), the device page's texts place their lines
    // themselves and are shown as they stand.
    static bool wrapsWords(Notice notice) { return notice == Notice::NoUnit; }

    // The boxes open over `owner` (the window), in the tool's own message box.
    explicit UpgradeBoxes(QWidget *owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget *owner) { m_owner = owner; }
    // Told each time a notice or failure box is about to open (before it takes the
    // screen), with what it will say.
    void setShowing(std::function<void(const TextItem &)> hook) { m_showing = std::move(hook); }

    void tell(Notice notice) override;
    bool confirmUpgrade(const QString &rxVersionText, const QString &txVersionText) override;
    void tellFailure(const QString &text) override;

private:
    int show(const TextItem &item, bool notice, bool wrapWords);

    QWidget *m_owner;
    std::function<void(const TextItem &)> m_showing;
};

} // namespace qv
