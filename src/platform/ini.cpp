#include "platform/ini.h"

#include <QFile>

namespace qv {

namespace {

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
    const QString fallback = limited(def);
    if (file.isEmpty())
        return fallback;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return fallback;

    const QByteArray wantSection = section.trimmed().toUtf8().toLower();
    const QByteArray wantKey = key.trimmed().toUtf8().toLower();
    bool inSection = false;
    bool first = true;
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        if (first) {
            if (line.startsWith("\xEF\xBB\xBF"))
                line.remove(0, 3);
            first = false;
        }
        line = line.trimmed();  // also drops the CR of a CRLF line end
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
    return fallback;
}

} // namespace qv
