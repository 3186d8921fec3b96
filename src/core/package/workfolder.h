#pragma once
// The working folder: a per-user folder the tool owns, emptied at every start and
// filled with the built-in package description; a download of newer firmware puts a
// new description and two images there.
#include <QString>

namespace qv {

inline const QString kPackageIniName = QStringLiteral("UpdateInfoQXR05.ini");
inline constexpr int kBuiltInRxImageId = 196;       // BIN_FILE resources
inline constexpr int kBuiltInTxImageId = 197;
inline constexpr int kBuiltInPackageIniId = 198;

// $XDG_DATA_HOME (when set to an absolute path), else ~/.local/share, followed by
// "/QXR05/"; the path ends with the separator. Empty when there is no home folder.
// Creates nothing.
QString GetWorkFolder();

// The process-wide working folder, set once at start-up (tests may set it).
void setWorkFolder(const QString &path);
QString WorkFolder();

// Removes every file and sub-folder inside `path`; the folder itself stays. Does
// nothing on an empty path or when `path` itself is a symbolic link. Symbolic links
// inside are removed as links; their targets are never touched. Failures are ignored.
void ClearFolder(const QString &path);

// Makes sure WorkFolder() + "UpdateInfoQXR05.ini" exists: an existing entry is left
// as it is, otherwise the folder (and any missing folder above it) is created and the
// built-in description written. False when it does not exist afterwards, also when the
// description could not be written in full (no cut-off file is left behind).
bool ExtractPackageIni();

// A download stages a new package in a folder of the working folder whose name
// starts with this, and locks that folder while it fills it.
inline const QString kStagingPrefix = QStringLiteral(".download-");

// The lock a download holds on its staging folder (an flock on the folder itself),
// released when this goes out of scope or the process ends.
class StagingLock {
public:
    explicit StagingLock(const QString &stagingFolder);
    ~StagingLock();
    StagingLock(const StagingLock &) = delete;
    StagingLock &operator=(const StagingLock &) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Removes the staging folders in `folder` that no download holds (left behind by a
// download that was killed), with all they hold; nothing else in the folder is
// touched. Returns how many were removed. Every program that uses the working folder
// runs this at its start.
int RemoveStaleStaging(const QString &folder);

// WorkFolder() + "UpdateInfoQXR05.ini", or empty without a working folder.
QString packageIniPath();

} // namespace qv
