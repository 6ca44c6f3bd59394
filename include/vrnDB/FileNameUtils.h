#pragma once

#include <string>
#include <vrnDB/Export.h>

namespace vrnDB
{

/// Pure string operations on file names: nothing here touches the disk. Both '/' and '\\' count as
/// separators so that names written on another system still split correctly.

/// "dir/name.ext" -> "ext"; "" when the simple name has no dot.
VRNDB_EXPORT std::string getFileExtension(const std::string& fileName);
/// As getFileExtension, lower-cased (ASCII), which is what the registry keys readers by.
VRNDB_EXPORT std::string getLowerCaseFileExtension(const std::string& fileName);
/// "dir/sub/name.ext" -> "dir/sub"; "" when there is no separator; "/" for a file in the root.
VRNDB_EXPORT std::string getFilePath(const std::string& fileName);
/// "dir/sub/name.ext" -> "name.ext".
VRNDB_EXPORT std::string getSimpleFileName(const std::string& fileName);
/// "dir/name.ext" -> "dir/name"; a dot in a folder name is not an extension.
VRNDB_EXPORT std::string getNameLessExtension(const std::string& fileName);
/// "dir/name.ext" -> "name".
VRNDB_EXPORT std::string getStrippedName(const std::string& fileName);
/// Joins with exactly one '/' between the parts; an empty part yields the other unchanged.
VRNDB_EXPORT std::string concatPaths(const std::string& left, const std::string& right);
/// True for "/x" (and for "C:\x" or "\\x", so foreign absolute names are not re-rooted).
VRNDB_EXPORT bool isAbsolutePath(const std::string& path);
/// ASCII lower case; other bytes (UTF-8 included) pass through unchanged.
VRNDB_EXPORT std::string convertToLowerCase(const std::string& text);

} // namespace vrnDB
