#pragma once

#include <vrnDB/ReaderWriter.h>

namespace vrnDB
{

/// The native scene format (".vrns"): reads and writes every core class through the serializers
/// in the registry. Files are read whole into memory and parsed from there, and written to a
/// temporary beside the target that is renamed over it once complete.
class NativeReaderWriter : public ReaderWriter
{
public:
    NativeReaderWriter();
    NativeReaderWriter(const NativeReaderWriter& rw, const vrn::CopyOp& copyop = vrn::CopyOp())
        : ReaderWriter(rw, copyop)
    {
    }

    VRN_OBJECT(vrnDB, NativeReaderWriter)

    ReadResult readNode(const std::string& fileName, const Options* options = nullptr) const override;
    ReadResult readNode(std::istream& in, const Options* options = nullptr) const override;
    WriteResult writeNode(const vrn::Node& node, const std::string& fileName,
                          const Options* options = nullptr) const override;
    WriteResult writeNode(const vrn::Node& node, std::ostream& out,
                          const Options* options = nullptr) const override;

    /// Parses an in-memory image; databasePath is what paged children resolve against.
    static ReadResult readNodeFromMemory(const std::uint8_t* data, std::size_t size,
                                         const std::string& databasePath, const Options* options);

protected:
    ~NativeReaderWriter() override = default;
};

} // namespace vrnDB
