#pragma once

#include <vrn/Object.h>
#include <vrnDB/Export.h>
#include <vrnDB/FileUtils.h>

#include <string>

namespace vrnDB
{

/// Settings handed to a reader or writer for one call. The database path list is searched (after
/// the name itself, before the registry's data path list) when a relative file name is looked up,
/// so a traverser loading the children of a paged level of detail passes options whose database
/// path is that node's database path. The option string is free text that a reader may interpret;
/// the native format ignores it.
class VRNDB_EXPORT Options : public vrn::Object
{
public:
    Options() = default;
    explicit Options(const std::string& optionString) : _optionString(optionString) {}
    Options(const Options& options, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrn::Object(options, copyop), _optionString(options._optionString),
          _databasePathList(options._databasePathList)
    {
    }

    VRN_OBJECT(vrnDB, Options)

    void setOptionString(const std::string& optionString) { _optionString = optionString; }
    const std::string& getOptionString() const { return _optionString; }

    /// Replaces the list with the one folder (or clears it for "").
    void setDatabasePath(const std::string& path)
    {
        _databasePathList.clear();
        if (!path.empty()) _databasePathList.push_back(path);
    }
    void setDatabasePathList(const FilePathList& list) { _databasePathList = list; }
    FilePathList& getDatabasePathList() { return _databasePathList; }
    const FilePathList& getDatabasePathList() const { return _databasePathList; }

protected:
    ~Options() override = default;

    std::string _optionString;
    FilePathList _databasePathList;
};

} // namespace vrnDB
