#pragma once

#include <Loomwork/Mutex.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/Export.h>
#include <vrnDB/FileUtils.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReaderWriter.h>
#include <vrnDB/Serializer.h>

#include <map>
#include <string>
#include <vector>

namespace vrnDB
{

/// The process-wide table of file formats (by extension), native-format serializers (by class
/// name), the default options and the data file path list. It starts with the native format
/// (".vrns") and the serializers of every core class, and with the data path list taken from the
/// VRN_FILE_PATH environment variable (colon-separated folders).
///
/// Every operation locks, so loads may run on several threads while another thread registers a
/// format; getters hand out copies (or references held by ref_ptr) for the same reason.
class VRNDB_EXPORT Registry : public vrn::Referenced
{
public:
    static Registry* instance();

    /// Adds a format; a format already registered is not added twice. Later additions win when
    /// two formats claim one extension.
    void addReaderWriter(ReaderWriter* rw);
    void removeReaderWriter(ReaderWriter* rw);
    /// The format for an extension (without dot, any case), or null.
    vrn::ref_ptr<ReaderWriter> getReaderWriterForExtension(const std::string& extension) const;
    std::vector<vrn::ref_ptr<ReaderWriter>> getReaderWriterList() const;

    /// Native-format serializers, keyed by their compound class name ("vrn::Group"). Adding one
    /// under a name already present replaces it, which is how a library overrides a default.
    void addSerializer(ObjectSerializer* serializer);
    void removeSerializer(const std::string& compoundClassName);
    vrn::ref_ptr<ObjectSerializer> getSerializer(const std::string& compoundClassName) const;
    /// The compound class names that have a serializer, in sorted order.
    std::vector<std::string> getSerializerNames() const;

    /// The options used when a caller passes none. May be null (the default).
    void setOptions(Options* options);
    Options* getOptions() const;

    void setDataFilePathList(const FilePathList& list);
    /// Colon-separated folders.
    void setDataFilePathList(const std::string& paths);
    FilePathList getDataFilePathList() const;
    /// Replaces the list with the folders of VRN_FILE_PATH (empty when it is unset).
    void initDataFilePathList();

protected:
    Registry();
    ~Registry() override;

private:
    mutable Loomwork::Mutex _mutex;
    std::vector<vrn::ref_ptr<ReaderWriter>> _readerWriters;
    std::map<std::string, vrn::ref_ptr<ObjectSerializer>> _serializers;
    vrn::ref_ptr<Options> _options;
    FilePathList _dataFilePathList;
};

} // namespace vrnDB
