/*
 * Builds a Qt resource path, such as ":/PNG/12" from "PNG" and 12, and reads that resource whole.
 */
#include "platform/resources.h"

#include <QFile>

namespace qv {

QString resourcePath(const char *type, int id)
{
    return QStringLiteral(":/%1/%2").arg(QLatin1String(type)).arg(id);
}

QByteArray loadResource(const char *type, int id)
{
    QFile f(resourcePath(type, id));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace qv
