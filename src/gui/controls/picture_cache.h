#pragma once
// Pictures of the program's resources, decoded once per process and shared by every
// holder, button and page that shows them. Safe on any thread, so that pictures not
// yet on screen can be decoded away from the window's thread.
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <future>
#include <vector>

namespace qv {

struct CachedPicture {
    QByteArray bytes;  // the resource bytes; empty when the resource is missing
    QImage image;      // null when missing or not decodable
};

// The picture ":/<type>/<id>", decoded at its first use.
CachedPicture cachedPicture(const char *type, int id);
// Drops the decoded picture from the cache once its decoding is done (holders keep
// theirs); a later cachedPicture() decodes it again.
void forgetPicture(const char *type, int id);

struct PictureId {
    const char *type;
    int id;
};

// Decodes `pictures` in order on a worker thread, so that the window's thread finds
// them decoded (or waits only for the rest of one picture) when it needs them.
std::future<void> decodeAhead(std::vector<PictureId> pictures);

// The page colour with `picture` stretched over `size`, its transparent parts black.
QImage composeBackdropImage(QSize size, const QImage &picture);

// The same for the picture ":/<type>/<id>", made on a worker thread.
std::shared_future<QImage> backdropInBackground(const char *type, int id, QSize size);

} // namespace qv
