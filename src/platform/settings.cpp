/*
 * Looks each setting up in a fixed order: the environment variable if the setting has one, then
 * the INI file, then the compiled-in default.
 */
#include "platform/settings.h"

#include <QSettings>
#include <QStandardPaths>

namespace qv::settings {

namespace {

QString value(const char *key, const char *envName, const QString &fallback)
{
    if (envName) {
        const QByteArray env = qgetenv(envName);
        // A variable that is set but empty counts as unset.
        if (!env.isEmpty())
            return QString::fromLocal8Bit(env);
    }
    QSettings s(filePath(), QSettings::IniFormat);
    return s.value(QLatin1String(key), fallback).toString();
}

} // namespace

QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QLatin1String("/Quorvane/quorvane.conf");
}

QString updateHost()
{
    return value("update/host", "QUORVANE_UPDATE_HOST", QStringLiteral("update.camzorva.com"));
}

QString probeUrl()
{
    return value("update/probeUrl", "QUORVANE_PROBE_URL", QStringLiteral("http://www.example.com/"));
}

int downloadDeadlineSeconds()
{
    bool ok = false;
    const int s = value("update/downloadDeadlineSeconds", nullptr, QStringLiteral("300")).toInt(&ok);
    // Text that is not a whole number gives 300; a number is clamped to 10 s up to one day, so 5
    // becomes 10 and 100000 becomes 86400.
    return ok ? qBound(10, s, 24 * 3600) : 300;
}

QString kitPassPhrase()
{
    return value("wifi/passPhrase", nullptr, QStringLiteral("5092813046"));
}

} // namespace qv::settings
