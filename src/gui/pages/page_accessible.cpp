/*
 * Gives Qt a custom accessibility object for pages, which denies having children while the page is
 * hidden and otherwise answers like a normal widget. A factory registered with Qt creates it on
 * request.
 */
#include "gui/pages/page_accessible.h"

#include "gui/pages/page_base.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace qv {

namespace {

// A page as a plain widget that has no children while it is not shown.
class AccessiblePage : public QAccessibleWidget {
public:
    explicit AccessiblePage(QWidget *page) : QAccessibleWidget(page) {}

    // The four overrides test visibility alike, so count, lookup, index and hit test agree.
    int childCount() const override { return shown() ? QAccessibleWidget::childCount() : 0; }
    QAccessibleInterface *child(int index) const override { return shown() ? QAccessibleWidget::child(index) : nullptr; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return shown() ? QAccessibleWidget::indexOfChild(child) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return shown() ? QAccessibleWidget::childAt(x, y) : nullptr;
    }

private:
    // Also false when the page itself is not hidden but a parent is.
    bool shown() const { return widget()->isVisible(); }
};

QAccessibleInterface *pageFactory(const QString &, QObject *object)
{
    if (auto *page = qobject_cast<PageBase *>(object))
        return new AccessiblePage(page);
    // Null lets Qt try its other factories for objects that are not pages.
    return nullptr;
}

} // namespace

void installPageAccessibility()
{
    // A static local is initialised once, even with concurrent callers, so the factory is
    // registered a single time.
    static const bool installed = [] {
        QAccessible::installFactory(pageFactory);
        return true;
    }();
    (void)installed;
}

} // namespace qv
