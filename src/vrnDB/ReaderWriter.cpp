/*
 * Gives a file format its default behaviour: reading and writing answer NOT_IMPLEMENTED until a
 * subclass overrides them. A map keyed by lower-case extension decides which files the format
 * accepts. Results carry a status and an object, whose ownership takeNode() hands over.
 */
#include <vrnDB/FileNameUtils.h>
#include <vrnDB/ReaderWriter.h>

#include <vrn/Node.h>

namespace vrnDB
{

// A null node becomes an error status, so a reader can return its pointer unchecked.
ReaderWriter::ReadResult::ReadResult(vrn::Node* node)
    : _status(node ? FILE_LOADED : ERROR_IN_READING_FILE), _object(node)
{
}

vrn::Node* ReaderWriter::ReadResult::getNode() const
{
    return static_cast<vrn::Node*>(_object.get());
}

vrn::ref_ptr<vrn::Node> ReaderWriter::ReadResult::takeNode()
{
    // The local reference must exist before _object lets go, or the node could be destroyed here.
    // Afterwards getNode() returns null.
    vrn::ref_ptr<vrn::Node> node = getNode();
    _object = nullptr;
    return node;
}

bool ReaderWriter::acceptsExtension(const std::string& extension) const
{
    return _supportedExtensions.count(convertToLowerCase(extension)) != 0;
}

void ReaderWriter::supportsExtension(const std::string& extension, const std::string& description)
{
    // Registering an extension again replaces its description.
    _supportedExtensions[convertToLowerCase(extension)] = description;
}

ReaderWriter::ReadResult ReaderWriter::readNode(const std::string&, const Options*) const
{
    return ReadResult(ReadResult::NOT_IMPLEMENTED, "reading is not implemented for this format");
}

ReaderWriter::ReadResult ReaderWriter::readNode(std::istream&, const Options*) const
{
    return ReadResult(ReadResult::NOT_IMPLEMENTED,
                      "reading from a stream is not implemented for this format");
}

ReaderWriter::WriteResult ReaderWriter::writeNode(const vrn::Node&, const std::string&, const Options*) const
{
    return WriteResult(WriteResult::NOT_IMPLEMENTED, "writing is not implemented for this format");
}

ReaderWriter::WriteResult ReaderWriter::writeNode(const vrn::Node&, std::ostream&, const Options*) const
{
    return WriteResult(WriteResult::NOT_IMPLEMENTED,
                       "writing to a stream is not implemented for this format");
}

} // namespace vrnDB
