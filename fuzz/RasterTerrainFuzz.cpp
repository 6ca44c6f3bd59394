// Feeds mutated elevation rasters (small GeoTIFFs in the corpus) to the terrain reader: the root,
// then a walk down the quadtree loading every subtree and tile geometry it names. Every input must
// end in a database or a clean failure: no crash, no sanitizer report, no hang.

#include <vrnDB/ReadFile.h>

#include <vrn/Group.h>
#include <vrn/Node.h>
#include <vrn/Notify.h>
#include <vrn/PagedLOD.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

class SilentHandler : public vrn::NotifyHandler
{
public:
    void notify(vrn::NotifySeverity, const char*) override {}
};

// Loads what the PagedLODs under node name, a few levels down.
void walk(vrn::Node* node, int depth)
{
    if (!node || depth > 4) return;
    if (auto* plod = dynamic_cast<vrn::PagedLOD*>(node))
    {
        for (unsigned int i = 0; i < plod->getNumFileNames(); ++i)
        {
            vrn::ref_ptr<vrn::Node> child = vrnDB::readNodeFile(plod->getFileName(i));
            walk(child.get(), depth + 1);
        }
        return;
    }
    if (auto* group = node->asGroup())
        for (unsigned int i = 0; i < group->getNumChildren() && i < 4; ++i)
            walk(group->getChild(i), depth);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = []
    {
        vrn::setNotifyHandler(new SilentHandler);
        char folder[] = "/tmp/vrn-raster-fuzz-XXXXXX";
        const char* made = mkdtemp(folder);
        return std::string(made ? made : "/tmp") + "/input.tif";
    }();

    // The reader opens files by their canonical name, so the input goes to a real file.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;

    vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(path);
    walk(root.get(), 0);
    return 0;
}
