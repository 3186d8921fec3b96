#pragma once
// One displayable text with its look. The pages' text table and the tool's two
// dialogs (message box, download box) describe what they say with it.
#include <QString>

namespace qv {

struct TextItem {
    QString text;            // a line feed starts a new line
    float size = 0.0f;       // point size on the pages; pixel-height base in the dialogs
    bool bold = false;       // weight 700 when set, 400 otherwise
    float offsetX = 0.0f;    // shift from the centred position, pixels at 144 DPI
    float offsetY = 0.0f;    // negative values move the text up
    bool hasSecondText = false;
    QString secondText;
};

} // namespace qv
