#pragma once
// A small initialisation-file reader with the semantics desktop tools of this kind
// have always had: section and key names compare case-insensitively and are trimmed,
// the value is trimmed (and loses one pair of matching surrounding quotes), the
// default comes back when the file, the section or the key is absent, and the result
// holds at most 255 characters. Lines may end in LF or CRLF; the text is 8-bit
// (UTF-8, a leading byte order mark is skipped).
#include <QByteArray>
#include <QString>

namespace qv {

inline constexpr int kIniValueMax = 255;

QString readIniString(const QString &file, const QString &section, const QString &key,
                      const QString &def = {});
// The same on a text held in memory.
QString readIniText(const QByteArray &text, const QString &section, const QString &key,
                    const QString &def = {});

} // namespace qv
