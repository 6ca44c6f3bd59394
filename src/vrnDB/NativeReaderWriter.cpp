/*
 * Saves scene graphs to the native scene format and loads them back, from files or from standard
 * streams. Both kinds of input are first read whole into memory and then decoded by
 * readNodeFromMemory, which accepts only a node as the root. Writing runs the other way: the scene
 * is serialized completely into the buffer of an OutputStream, and only a finished buffer goes to
 * the file or stream. Warnings gathered while decoding or serializing are added to the result,
 * whether it reports success or failure.
 */
#include "Implementation/NativeReaderWriter.h"

#include <vrnDB/FileNameUtils.h>
#include <vrnDB/Serializer.h>

#include <vrn/AtomicWrite.h>
#include <vrn/Node.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <unistd.h>

namespace vrnDB
{

namespace
{

// Must be called before another library call can change errno.
std::string systemError()
{
    return std::strerror(errno);
}

bool readWholeFile(const std::string& fileName, std::vector<std::uint8_t>& data, std::string& error)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
    {
        error = "cannot open file: " + systemError();
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg returns -1 when it cannot give a position, for instance on an input that cannot seek.
    if (size < 0 || !in)
    {
        error = "cannot determine the file size";
        return false;
    }
    data.resize(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size))
    {
        error = "read error after " + std::to_string(in.gcount()) + " bytes";
        return false;
    }
    return true;
}

// write may take fewer bytes than offered, so the loop goes on from the first unwritten one: if 60
// of 100 bytes were taken, the next call offers the last 40.
bool writeAll(int fd, const std::vector<std::uint8_t>& data)
{
    std::size_t written = 0;
    while (written < data.size())
    {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0)
        {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The target is replaced only by the final rename, so readers see the old file or the new one.
bool writeWholeFile(const std::string& fileName, const std::vector<std::uint8_t>& data, std::string& error)
{
    std::string writeError;
    auto writer = [&](const std::string& tempPath)
    {
        // Without O_CREAT the open fails unless the temporary file already exists when the writer
        // is called.
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
        {
            writeError = "cannot create file: " + systemError();
            return false;
        }
        bool ok = writeAll(fd, data);
        // The message is built before close, which may change errno.
        if (!ok) writeError = "write error: " + systemError();
        // Some file systems report a failed write only at close, so that counts as a write error
        // too; the message of an earlier failure is kept.
        if (::close(fd) != 0 && ok)
        {
            ok = false;
            writeError = "write error: " + systemError();
        }
        return ok;
    };
    if (vrn::writeFileAtomically(fileName, writer, &error)) return true;
    // The writer's own message tells which step failed, so it replaces the one from
    // writeFileAtomically.
    if (!writeError.empty()) error = writeError;
    return false;
}

} // namespace

NativeReaderWriter::NativeReaderWriter()
{
    supportsExtension("vrns", "Native scene format");
}

ReaderWriter::ReadResult NativeReaderWriter::readNodeFromMemory(const std::uint8_t* data, std::size_t size,
                                                                const std::string& databasePath,
                                                                const Options* options)
{
    InputStream is(data, size, options);
    is.setDatabasePath(databasePath);
    vrn::ref_ptr<vrn::Object> root = is.readScene();
    // A null root gives a null node as well, and the next statement then reports the stream's
    // error; a root of another type gets its own message below.
    vrn::Node* node = dynamic_cast<vrn::Node*>(root.get());

    ReadResult result = node ? ReadResult(node) : ReadResult(ReadResult::ERROR_IN_READING_FILE, is.error());
    if (root && !node)
        result = ReadResult(ReadResult::ERROR_IN_READING_FILE,
                            "the root object is a " + root->getCompoundClassName() + ", not a node");
    for (const std::string& warning : is.warnings())
        result.addWarning(warning);
    return result;
}

ReaderWriter::ReadResult NativeReaderWriter::readNode(const std::string& fileName,
                                                      const Options* options) const
{
    std::vector<std::uint8_t> data;
    std::string error;
    if (!readWholeFile(fileName, data, error)) return ReadResult(ReadResult::FILE_NOT_FOUND, error);
    return readNodeFromMemory(data.data(), data.size(), getFilePath(fileName), options);
}

ReaderWriter::ReadResult NativeReaderWriter::readNode(std::istream& in, const Options* options) const
{
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return ReadResult(ReadResult::ERROR_IN_READING_FILE, "stream read error");
    return readNodeFromMemory(data.data(), data.size(), std::string(), options);
}

ReaderWriter::WriteResult NativeReaderWriter::writeNode(const vrn::Node& node, const std::string& fileName,
                                                        const Options* options) const
{
    OutputStream os(options);
    bool built = os.writeScene(node);
    WriteResult result(WriteResult::FILE_SAVED);
    std::string error = os.error();
    // The file is not touched unless the whole scene was built.
    if (built && !writeWholeFile(fileName, os.data(), error)) built = false;
    if (!built) result = WriteResult(WriteResult::ERROR_IN_WRITING_FILE, error);
    for (const std::string& warning : os.warnings())
        result.addWarning(warning);
    return result;
}

ReaderWriter::WriteResult NativeReaderWriter::writeNode(const vrn::Node& node, std::ostream& out,
                                                        const Options* options) const
{
    OutputStream os(options);
    WriteResult result(WriteResult::FILE_SAVED);
    // Nothing reaches the stream if the scene could not be built.
    if (!os.writeScene(node))
        result = WriteResult(WriteResult::ERROR_IN_WRITING_FILE, os.error());
    else if (!out.write(reinterpret_cast<const char*>(os.data().data()),
                        static_cast<std::streamsize>(os.data().size())))
        result = WriteResult(WriteResult::ERROR_IN_WRITING_FILE, "stream write error");
    for (const std::string& warning : os.warnings())
        result.addWarning(warning);
    return result;
}

} // namespace vrnDB
