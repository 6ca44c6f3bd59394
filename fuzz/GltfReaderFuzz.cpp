// Feeds arbitrary bytes to the glTF reader, as a ".gltf" text and as a ".glb" container alike (the
// reader tells them apart by their first bytes). Reading from memory gives the reader no folder, so
// no input can make it read a file. Every input must end in a node or a clean failure: no crash,
// no sanitizer report, no hang.

#include <vrnDB/Registry.h>

#include <vrn/Node.h>
#include <vrn/Notify.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace
{

class SilentHandler : public vrn::NotifyHandler
{
public:
    void notify(vrn::NotifySeverity, const char*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vrn::ref_ptr<vrnDB::ReaderWriter> reader = []
    {
        vrn::setNotifyHandler(new SilentHandler);
        return vrnDB::Registry::instance()->getReaderWriterForExtension("glb");
    }();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    vrnDB::ReaderWriter::ReadResult result = reader->readNode(in);
    if (result.success() && !result.getNode()) __builtin_trap(); // success must come with a node
    return 0;
}
