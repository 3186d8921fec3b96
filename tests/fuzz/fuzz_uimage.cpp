// The firmware image check on any bytes: a downloaded image is checked before it
// replaces the package and before it is sent to a unit.
#include "core/package/uimage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray image = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString name;
    const bool sound = qv::checkUImage(image, &name);
    if (size >= size_t(qv::kUImageHeaderSize)) {
        const qv::UImageHeader h = qv::parseUImageHeader(data);
        if (h.name.size() > qv::kUImageNameSize || qv::uImageName(data).size() > qv::kUImageNameSize)
            __builtin_trap();
        // A sound image holds exactly its header and the data size it states.
        if (sound && (!qv::checkUImageHeader(data) || size != size_t(qv::kUImageHeaderSize) + h.dataSize))
            __builtin_trap();
    } else if (sound) {
        __builtin_trap();
    }
    return 0;
}
