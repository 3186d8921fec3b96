#pragma once
// Settings that have no fixed value in the tool, in one file
// ($XDG_CONFIG_HOME/Quorvane/quorvane.conf), each with a compiled-in default.
#include <QString>

namespace qv::settings {

QString filePath();
// Host of the maker's update server; QUORVANE_UPDATE_HOST overrides it.
QString updateHost();
// Address of the connectivity probe; QUORVANE_PROBE_URL overrides it.
QString probeUrl();
// The longest one firmware download may take, in seconds (default 300, at least 10).
int downloadDeadlineSeconds();
// The kit's Wi-Fi pass phrase. Never traced or printed.
QString kitPassPhrase();

} // namespace qv::settings
