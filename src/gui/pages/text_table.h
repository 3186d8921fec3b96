#pragma once
// The large texts the pages paint over their backgrounds, addressed by row number.
#include "gui/controls/textitem.h"

#include <vector>

namespace qv {

// The ten rows, built once at process start; each page keeps its own copy.
const std::vector<TextItem> &TextTable();

} // namespace qv
