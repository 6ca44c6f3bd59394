#pragma once

#include <vrn/Object.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/Export.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace vrn
{
class Node;
}

namespace vrnDB
{

class Options;

/// A file format: reads and writes nodes for the extensions it lists. Register an instance with
/// Registry::instance()->addReaderWriter(); readNodeFile() and writeNodeFile() then pick it by the
/// file's extension. Override the file-name overloads (and the stream ones where the format can
/// work on a stream); the defaults answer NOT_IMPLEMENTED. Readers are shared between threads, so
/// the read and write operations are const and must keep no per-call state in the object.
class VRNDB_EXPORT ReaderWriter : public vrn::Object
{
public:
    /// What a read gave: a node on success, else a status and a message saying what went wrong.
    /// Warnings are problems the reader worked around (a skipped object, suspicious data).
    class ReadResult
    {
    public:
        enum ReadStatus
        {
            NOT_IMPLEMENTED,
            FILE_NOT_HANDLED,
            FILE_NOT_FOUND,
            ERROR_IN_READING_FILE,
            FILE_LOADED
        };

        ReadResult(ReadStatus status = FILE_NOT_HANDLED) : _status(status) {}
        ReadResult(ReadStatus status, const std::string& message) : _status(status), _message(message) {}
        /// FILE_LOADED with the node, or ERROR_IN_READING_FILE for null.
        ReadResult(vrn::Node* node);

        ReadStatus status() const { return _status; }
        bool success() const { return _status == FILE_LOADED; }
        bool error() const { return _status == ERROR_IN_READING_FILE; }
        bool notHandled() const { return _status == FILE_NOT_HANDLED || _status == NOT_IMPLEMENTED; }
        const std::string& message() const { return _message; }

        vrn::Node* getNode() const;
        /// The node with its reference, leaving the result empty.
        vrn::ref_ptr<vrn::Node> takeNode();

        void addWarning(const std::string& warning) { _warnings.push_back(warning); }
        const std::vector<std::string>& warnings() const { return _warnings; }

        /// A refusal the reader gives by design (a stand-in for ground the data does not cover):
        /// the caller still gets the reason, but it is not worth a warning on every read.
        void setExpected(bool expected) { _expected = expected; }
        bool isExpected() const { return _expected; }

    private:
        ReadStatus _status;
        bool _expected = false;
        std::string _message;
        // Held as Object so this header does not need the node's definition.
        vrn::ref_ptr<vrn::Object> _object;
        std::vector<std::string> _warnings;
    };

    class WriteResult
    {
    public:
        enum WriteStatus
        {
            NOT_IMPLEMENTED,
            FILE_NOT_HANDLED,
            ERROR_IN_WRITING_FILE,
            FILE_SAVED
        };

        WriteResult(WriteStatus status = FILE_NOT_HANDLED) : _status(status) {}
        WriteResult(WriteStatus status, const std::string& message) : _status(status), _message(message) {}

        WriteStatus status() const { return _status; }
        bool success() const { return _status == FILE_SAVED; }
        bool error() const { return _status == ERROR_IN_WRITING_FILE; }
        bool notHandled() const { return _status == FILE_NOT_HANDLED || _status == NOT_IMPLEMENTED; }
        const std::string& message() const { return _message; }

        void addWarning(const std::string& warning) { _warnings.push_back(warning); }
        const std::vector<std::string>& warnings() const { return _warnings; }

    private:
        WriteStatus _status;
        std::string _message;
        std::vector<std::string> _warnings;
    };

    /// Lower-case extension (no dot) -> description.
    using FormatDescriptionMap = std::map<std::string, std::string>;

    ReaderWriter() = default;
    ReaderWriter(const ReaderWriter& rw, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrn::Object(rw, copyop), _supportedExtensions(rw._supportedExtensions)
    {
    }

    bool isSameKindAs(const vrn::Object* obj) const override
    {
        return dynamic_cast<const ReaderWriter*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "vrnDB"; }
    const char* className() const override { return "ReaderWriter"; }

    const FormatDescriptionMap& supportedExtensions() const { return _supportedExtensions; }
    /// Case-insensitive; the extension is given without its dot.
    bool acceptsExtension(const std::string& extension) const;

    /// Whether the format reads fileName although no file of that name exists: names that stand
    /// for a part of another file (a terrain tile cut from a raster). readNodeFile() hands such a
    /// name to readNode() as it is when no file is found by it.
    virtual bool acceptsNameWithoutFile(const std::string& /*fileName*/) const { return false; }

    virtual ReadResult readNode(const std::string& fileName, const Options* options = nullptr) const;
    virtual ReadResult readNode(std::istream& in, const Options* options = nullptr) const;
    virtual WriteResult writeNode(const vrn::Node& node, const std::string& fileName,
                                  const Options* options = nullptr) const;
    virtual WriteResult writeNode(const vrn::Node& node, std::ostream& out,
                                  const Options* options = nullptr) const;

protected:
    ~ReaderWriter() override = default;

    void supportsExtension(const std::string& extension, const std::string& description);

    FormatDescriptionMap _supportedExtensions;
};

} // namespace vrnDB
