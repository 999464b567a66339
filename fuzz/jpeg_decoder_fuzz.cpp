// The JPEG decoder on its own: the frame header walk and the decode of the sequential kinds.
#include "fuzz_input.h"
#include "user/gdi/jpeg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto input = fuzz::Input(data, size);
    sim::JpegImage image;
    if (NT_SUCCESS(sim::DecodeJpeg(input, image)) && image.pixels.size() != size_t(image.width) * size_t(image.height)) {
        __builtin_trap();                        // every pixel of the frame is written
    }
    return 0;
}
