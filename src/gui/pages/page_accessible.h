#pragma once
// What assistive technology finds of a page: while the page is not shown, nothing
// below it. Qt tells a hidden widget as not showing, but the cells of a table view
// judge their state by geometry alone: the device table of a page behind the shown
// one would otherwise be read out as showing.
namespace qv {

// Installs the pages' accessibility factory (once per process; later calls do nothing).
void installPageAccessibility();

} // namespace qv
