// The update description as the update server may send it.
#include "core/update/update_info.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    qv::UpdateValues v;
    qv::ParseUpdateInfo(text, &v);
    if (v.LatestVersion.contains(QLatin1Char('\n')) || v.RxImageUrl.contains(QLatin1Char('\n'))
        || v.TxImageUrl.contains(QLatin1Char('\n')) || v.LatestBuild != v.LatestVersion.right(6))
        __builtin_trap();
    // Every value is a piece of one line of at most 127 bytes.
    for (const QString *s : {&v.ReleaseDate, &v.LatestVersion, &v.RxImageUrl, &v.RxImageSize, &v.TxImageUrl,
                             &v.TxImageSize})
        if (s->size() > 127)
            __builtin_trap();
    (void)qv::IsNewerBuild(QStringLiteral("250411"), v.LatestBuild);
    (void)qv::BuildNumberValue(v.LatestVersion);
    return 0;
}
