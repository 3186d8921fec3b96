/*
 * Builds a fixed table of painted texts in memory and hands out a constant reference to it, so
 * that a page picks a text by its position.
 */
#include "gui/pages/text_table.h"

namespace qv {

namespace {

TextItem row(const char *text, float size, bool bold, float offsetX, float offsetY)
{
    TextItem t;
    t.text = QString::fromUtf8(text);
    t.size = size;
    t.bold = bold;
    t.offsetX = offsetX;
    t.offsetY = offsetY;
    return t;
}

// The position is the key: the search page paints rows 0 and 4, "Camzorva" and "Select a Camzorva
// device for connection", so a row inserted or moved here changes what is painted there.
const std::vector<TextItem> kTextTable = {
    row("Camzorva\n", 21.0f, true, 0.0f, -325.0f),
    row("Camzorva Upgrade Tool\n", 21.0f, false, 230.0f, -160.0f),
    row("Choose a connection\n", 15.0f, false, 0.0f, 1.2f),
    row("Searching for Camzorva on your local area network\n", 15.0f, false, 210.0f, -150.0f),
    row("Select a Camzorva device for connection\n", 15.0f, false, -10.0f, -240.0f),
    row("     Upgrade device firmware", 16.0f, false, 0.0f, -240.0f),
    row("Please wait for a while,devices will reboot\n\n            and connect automatically.", 12.0f, false, 0.0f,
        -80.0f),
    row("   PLEASE DO NOT SWITCH OFF THE DEVICES DURING THE UPGRADE PROCESS.", 14.0f, false, 0.0f, 100.0f),
    row("Please check whether the Wi-Fi connection\nof your computer is enabled", 15.0f, false, 200.0f, -150.0f),
    row("How to upgrade firmware of Camzorva\n", 15.0f, false, 0.0f, -240.0f),
};

} // namespace

const std::vector<TextItem> &TextTable()
{
    return kTextTable;
}

} // namespace qv
