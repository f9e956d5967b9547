// NRG images come from outside: footer, chunk area and every chunk must be refused when
// malformed, never crash, read out of bounds or allocate without bound.
#include "ImageReaderFuzz.h"
#include "drives/NrgImageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DrvLib::NrgImageReader reader;
    imagefuzz::ReadImage(reader, data, size);
    return 0;
}
