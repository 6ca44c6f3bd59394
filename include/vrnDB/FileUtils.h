#pragma once

#include <vrnDB/Export.h>
#include <vrnDB/FileNameUtils.h>

#include <deque>
#include <string>

namespace vrnDB
{

class Options;

/// Folders searched in order for data files.
using FilePathList = std::deque<std::string>;

enum CaseSensitivity
{
    CASE_SENSITIVE,
    /// Each component of the name matches a directory entry that differs only in ASCII case
    /// ("Shaders/Overlay.VERT" finds "shaders/overlay.vert"); an exact match is preferred.
    CASE_INSENSITIVE
};

enum FileType
{
    FILE_NOT_FOUND,
    REGULAR_FILE,
    DIRECTORY
};

/// True when the name refers to something that exists (file, folder or other), following links.
VRNDB_EXPORT bool fileExists(const std::string& fileName);
/// Following links. Devices, pipes and sockets count as FILE_NOT_FOUND: no data file is one, and
/// reading a pipe could block a loader forever.
VRNDB_EXPORT FileType fileType(const std::string& fileName);

/// Splits a colon-separated list ("a:b::c" -> a, b, c; empty entries are dropped) onto the end of
/// the list.
VRNDB_EXPORT void convertStringPathIntoFilePathList(const std::string& paths, FilePathList& list);

/// The first regular file named by fileName (a path relative to each folder) in the folders of the
/// list, as the folder joined with the name as it was matched on disk; "" when none.
VRNDB_EXPORT std::string findFileInPath(const std::string& fileName, const FilePathList& pathList,
                                        CaseSensitivity caseSensitivity = CASE_SENSITIVE);

/// Finds a data file: the name itself when it names a regular file (relative names against the
/// working folder), else the first hit in the options' database paths, else in the registry's
/// data file path list (which starts from VRN_FILE_PATH). Returns the path to open, or "".
VRNDB_EXPORT std::string findDataFile(const std::string& fileName,
                                      CaseSensitivity caseSensitivity = CASE_SENSITIVE);
VRNDB_EXPORT std::string findDataFile(const std::string& fileName, const Options* options,
                                      CaseSensitivity caseSensitivity = CASE_SENSITIVE);

} // namespace vrnDB
