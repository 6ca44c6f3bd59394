/*
 * Picks a writer by the lower-cased extension of the file name, has it write the node, and turns
 * the outcome into a bool while warnings and failures go to the notify stream.
 */
#include <vrnDB/FileNameUtils.h>
#include <vrnDB/Registry.h>
#include <vrnDB/WriteFile.h>

#include <vrn/Notify.h>

namespace vrnDB
{

namespace
{

void report(const std::string& fileName, const std::string& what)
{
    if (vrn::isNotifyEnabled(vrn::WARN))
        vrn::notify(vrn::WARN) << "vrnDB::writeNodeFile(): " << fileName << ": " << what << std::endl;
}

} // namespace

bool writeNodeFile(const vrn::Node& node, const std::string& fileName, const Options* options)
{
    Registry* registry = Registry::instance();
    // Null options fall back to the registry's own, and the ref_ptr holds a reference to whichever
    // is used until the function returns.
    vrn::ref_ptr<const Options> usedOptions = options ? options : registry->getOptions();
    const std::string extension = getLowerCaseFileExtension(fileName);
    vrn::ref_ptr<ReaderWriter> rw = registry->getReaderWriterForExtension(extension);
    if (!rw)
    {
        report(fileName, extension.empty() ? std::string("no file extension to choose a format by")
                                           : "no format for extension '" + extension + "'");
        return false;
    }

    ReaderWriter::WriteResult result = rw->writeNode(node, fileName, usedOptions.get());
    // Warnings are reported before success is looked at, so a write can warn and still return
    // true.
    for (const std::string& warning : result.warnings())
        report(fileName, warning);
    if (!result.success())
    {
        report(fileName, result.message().empty() ? std::string("could not be written") : result.message());
        return false;
    }
    return true;
}

} // namespace vrnDB
