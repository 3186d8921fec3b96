#pragma once
// The connectivity probe and the update description fetched from the update server.
#include "platform/http_client.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace qv {

// The values named by the update description. Empty until a fetch sets them.
struct UpdateValues {
    QString ReleaseDate;   // "Date =" value as read, line feed included
    QString LatestVersion; // "Version =" value, line feeds removed
    QString LatestBuild;   // last six characters of LatestVersion
    QString RxImageUrl;    // "RX_PathName =" value, line feeds removed
    QString RxImageSize;   // "RX_Size =" value as read
    QString TxImageUrl;    // "TX_PathName =" value, line feeds removed
    QString TxImageSize;   // "TX_Size =" value as read
};

// Time limits of the update check and the downloads (milliseconds). The probe has
// fixed limits of its own.
struct UpdateTimeouts {
    HttpTimeouts info{15000, 15000, 15000};
    int infoTotalMs = 30000;   // the whole fetch of the description
    HttpTimeouts download{15000, 15000, 30000};
    int downloadTotalMs = 300000;  // each whole image download (a setting)
};

// What the update check and the downloads work with.
struct UpdateContext {
    QString workFolder;          // target of the downloads; ends with '/' (empty: current folder)
    QString packageBuildNumber;  // build number of the local package's RX image
    QString updateHost;          // host[:port] of the update server
    QString probeUrl;            // address of the connectivity probe
    UpdateTimeouts timeouts;
    // Set from another thread to abandon the check and the downloads (a command that
    // was interrupted); the working folder then stays as it was.
    const std::atomic<bool> *cancel = nullptr;
    bool cancelled() const { return cancel && cancel->load(); }

    // The host and the probe address from the settings; the rest empty.
    static UpdateContext fromSettings();
};

QString UpdateInfoUrl(const QString &host);   // http://host/QXR05/updateinfoQXR05.txt
QString PackageIniUrl(const QString &host);   // http://host/QXR05/UpdateInfoQXR05.ini

// Reads an update description held in memory into values (fields that the text does
// not name keep what they held). Lines are read as a text-mode reader with a
// 128-byte buffer does: CR LF becomes LF, and a line longer than 127 bytes is taken
// in pieces of 127 bytes, each piece a line of its own.
void ParseUpdateInfo(const QByteArray &text, UpdateValues *values);

// The decimal value of a build number: an optional sign and the leading digits;
// no digits give 0.
long long BuildNumberValue(const QString &text);

// True when the server's build is strictly larger than the local package's.
bool IsNewerBuild(const QString &packageBuildNumber, const QString &latestBuild);

// True when a read from the probe address returned at least one byte.
bool CheckNetConnection(const QString &probeUrl, const std::atomic<bool> *cancel = nullptr);

// Fetches the update description from the update server into values. True when it
// was fetched and read, whatever it contained. The description is read in memory;
// nothing is written to disk.
bool GetUpdateInfo(const UpdateContext &context, UpdateValues *values,
                   const std::atomic<bool> *cancel = nullptr);

} // namespace qv
