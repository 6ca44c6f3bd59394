/*
 * Takes file names apart and joins them as plain text, without asking the file system. Slash and
 * backslash both count as separators on every platform, and the cutting functions share one search
 * for the last of them. A missing extension or folder comes back as an empty string.
 */
#include <vrnDB/FileNameUtils.h>

namespace vrnDB
{

namespace
{

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::string::size_type lastSeparator(const std::string& fileName)
{
    return fileName.find_last_of("/\\");
}

} // namespace

std::string getFileExtension(const std::string& fileName)
{
    std::string::size_type dot = fileName.find_last_of('.');
    std::string::size_type sep = lastSeparator(fileName);
    // A dot before the last separator belongs to a folder: in "a.b/c" the dot is at 1 and the
    // separator at 3, so there is no extension.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
    return fileName.substr(dot + 1);
}

std::string getLowerCaseFileExtension(const std::string& fileName)
{
    return convertToLowerCase(getFileExtension(fileName));
}

std::string getFilePath(const std::string& fileName)
{
    std::string::size_type sep = lastSeparator(fileName);
    if (sep == std::string::npos) return std::string();
    // Keeps the root: "/a" gives "/", since an empty result would mean no folder.
    if (sep == 0) return fileName.substr(0, 1);
    return fileName.substr(0, sep);
}

std::string getSimpleFileName(const std::string& fileName)
{
    std::string::size_type sep = lastSeparator(fileName);
    if (sep == std::string::npos) return fileName;
    return fileName.substr(sep + 1);
}

std::string getNameLessExtension(const std::string& fileName)
{
    std::string::size_type dot = fileName.find_last_of('.');
    std::string::size_type sep = lastSeparator(fileName);
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return fileName;
    return fileName.substr(0, dot);
}

std::string getStrippedName(const std::string& fileName)
{
    return getNameLessExtension(getSimpleFileName(fileName));
}

std::string concatPaths(const std::string& left, const std::string& right)
{
    if (left.empty()) return right;
    if (right.empty()) return left;
    bool leftEnds = isSeparator(left.back());
    bool rightStarts = isSeparator(right.front());
    // Drops one of the two separators, so "a/" and "/b" give "a/b".
    if (leftEnds && rightStarts) return left + right.substr(1);
    if (leftEnds || rightStarts) return left + right;
    return left + '/' + right;
}

bool isAbsolutePath(const std::string& path)
{
    if (path.empty()) return false;
    if (isSeparator(path[0])) return true;
    // Accepts "C:/x" but not "C:x", which depends on the drive's current folder.
    return path.size() >= 3 && path[1] == ':' && isSeparator(path[2]);
}

std::string convertToLowerCase(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower)
    {
        // Changes ASCII letters alone, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace vrnDB
