#pragma once
// CRC-32 as zlib computes it (the polynomial of gzip, PNG and the U-Boot images),
// folded with the processor's carry-less multiply where it has one: a firmware image
// is checked as it arrives, and zlib's table code takes about 5 ms for 32 MiB on the
// download's thread, ten times what the folding does.
#include <cstddef>
#include <cstdint>

namespace qv {

// The CRC of `size` bytes at `data`, continuing from `crc` (0 to begin), as zlib's
// crc32() gives it.
uint32_t crc32(uint32_t crc, const void *data, size_t size);

}  // namespace qv
