// Feeds arbitrary bytes to the native scene reader. Every input must end in a node or a clean
// failure: no crash, no sanitizer report, no hang and no allocation beyond a small multiple of
// the input's size.

#include <vrnDB/Serializer.h>

#include <vrn/Node.h>

#include "SilentNotify.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vrnFuzz::silenceNotifications();

    vrnDB::InputStream is(data, size);
    is.setDatabasePath("fuzz/");
    vrn::ref_ptr<vrn::Object> root = is.readScene();
    if (root && !is.ok()) __builtin_trap(); // a result must never come with an error
    return 0;
}
