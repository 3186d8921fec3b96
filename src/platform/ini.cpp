#include "platform/ini.h"

#include <QFile>

namespace qv {

namespace {

constexpr qint64 kIniFileMax = 1 << 20;

// Keeps the value as it is, only its surrounding blanks and one pair of matching
// quotes go.
QString valueOf(QByteArray raw)
{
    raw = raw.trimmed();
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.mid(1, raw.size() - 2);
    return QString::fromUtf8(raw);
}

QString limited(QString s)
{
    if (s.size() > kIniValueMax)
        s.truncate(kIniValueMax);
    return s;
}

} // namespace

QString readIniString(const QString &file, const QString &section, const QString &key, const QString &def)
{
    if (file.isEmpty())
        return limited(def);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return limited(def);
    // A description is a few lines; a file far larger than that is not one.
    return readIniText(f.read(kIniFileMax), section, key, def);
}

QString readIniText(const QByteArray &text, const QString &section, const QString &key, const QString &def)
{
    const QByteArray wantSection = section.trimmed().toUtf8().toLower();
    const QByteArray wantKey = key.trimmed().toUtf8().toLower();
    bool inSection = false;
    qsizetype pos = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(pos, end - pos).trimmed();  // also drops the CR of a CRLF line end
        pos = end + 1;
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            const QByteArray name = line.mid(1, close < 0 ? -1 : close - 1).trimmed().toLower();
            inSection = name == wantSection;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().toLower() == wantKey)
            return limited(valueOf(line.mid(eq + 1)));
    }
    return limited(def);
}

} // namespace qv
