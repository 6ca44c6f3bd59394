/*
 * Turns a file name into a node: the extension picks a ReaderWriter from the Registry, the name is
 * resolved to a path, and the reader's result is unwrapped. Each step that fails goes through
 * report() and ends in a null return. A caller's options replace the registry's, with no merging
 * of the two.
 */
#include <vrnDB/FileUtils.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/Registry.h>

#include <vrn/Notify.h>

namespace vrnDB
{

namespace
{

void report(const std::string& fileName, const std::string& what, std::string* reason = nullptr,
            vrn::NotifySeverity level = vrn::WARN)
{
    if (reason) *reason = fileName + ": " + what;
    if (vrn::isNotifyEnabled(level))
        vrn::notify(level) << "vrnDB::readNodeFile(): " << fileName << ": " << what << std::endl;
}

} // namespace

vrn::ref_ptr<vrn::Node> readNodeFile(const std::string& fileName, const Options* options, std::string* reason)
{
    Registry* registry = Registry::instance();
    vrn::ref_ptr<const Options> usedOptions = options ? options : registry->getOptions();
    if (fileName.empty())
    {
        report(fileName, "no file name given", reason);
        return nullptr;
    }

    const std::string extension = getLowerCaseFileExtension(fileName);
    vrn::ref_ptr<ReaderWriter> rw = registry->getReaderWriterForExtension(extension);
    if (!rw)
    {
        report(fileName,
               extension.empty() ? std::string("no file extension to choose a format by")
                                 : "no format for extension '" + extension + "'",
               reason);
        return nullptr;
    }

    std::string path = findDataFile(fileName, usedOptions.get(), CASE_SENSITIVE);
    // A reader may accept names that stand for no file; such a name is passed on unresolved.
    if (path.empty() && rw->acceptsNameWithoutFile(fileName)) path = fileName;
    if (path.empty())
    {
        report(fileName, "file not found", reason);
        return nullptr;
    }

    ReaderWriter::ReadResult result = rw->readNode(path, usedOptions.get());
    // Warnings go without reason, so a load that succeeds leaves the caller's string untouched.
    for (const std::string& warning : result.warnings())
        report(path, warning);
    if (!result.success())
    {
        // An expected failure is logged at the lower INFO level, but reason is still filled.
        report(path, result.message().empty() ? std::string("could not be read") : result.message(), reason,
               result.isExpected() ? vrn::INFO : vrn::WARN);
        return nullptr;
    }
    return result.takeNode();
}

} // namespace vrnDB
