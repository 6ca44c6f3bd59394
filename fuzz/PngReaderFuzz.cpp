// Feeds arbitrary bytes to the PNG reader, as an image embedded in another file would reach it.
// Every input must end in an image or a clean failure: no crash, no sanitizer report, no hang, and
// no allocation the header's claims alone could drive beyond what its compressed bytes can hold.

#include <vrn/ImageIO.h>

#include "SilentNotify.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vrnFuzz::silenceNotifications();

    vrn::ref_ptr<vrn::Image> image = vrn::readPNG(data, size, "fuzz.png");
    if (image)
    {
        // What comes back is whole: RGBA bytes for every pixel the header promised.
        if (!image->valid() || image->getPixelFormat() != GL_RGBA ||
            image->getTotalSizeInBytes() != std::size_t(image->s()) * std::size_t(image->t()) * 4)
            __builtin_trap();
        volatile unsigned char last = image->data()[image->getTotalSizeInBytes() - 1];
        (void)last;
    }
    return 0;
}
