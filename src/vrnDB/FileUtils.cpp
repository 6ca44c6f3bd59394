/*
 * Finds files on disk and tells what kind of entry a path names. A data file is looked for first
 * as given, then in the folders of the options, then in those of the registry, and the first hit
 * ends the search. An empty string means not found throughout. Ignoring case is a fallback that
 * walks a path component by component and reads directories, so it runs after the exact tests have
 * failed. Errors from status queries count as not found.
 */
#include <vrnDB/FileUtils.h>
#include <vrnDB/Options.h>
#include <vrnDB/Registry.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace vrnDB
{

namespace
{

// Empty pieces and "." are dropped, so "./a//b" gives "a" and "b"; ".." is kept for the caller.
std::vector<std::string> splitComponents(const std::string& path)
{
    std::vector<std::string> components;
    std::string current;
    for (char c : path)
    {
        if (c == '/' || c == '\\')
        {
            if (!current.empty() && current != ".") components.push_back(current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    if (!current.empty() && current != ".") components.push_back(current);
    return components;
}

// One component at a time: an exact hit wins, otherwise the smallest entry name that equals the
// component in lower case and has the right type, so the choice does not depend on directory
// order. Intermediate components must be folders, the last a regular file.
std::string resolveCaseInsensitive(const std::string& base, const std::string& relative)
{
    std::vector<std::string> components = splitComponents(relative);
    if (components.empty()) return std::string();
    std::string current = base;
    for (std::size_t i = 0; i < components.size(); ++i)
    {
        const bool last = i + 1 == components.size();
        const FileType wanted = last ? REGULAR_FILE : DIRECTORY;
        std::string exact = concatPaths(current, components[i]);
        if (fileType(exact) == wanted)
        {
            current = exact;
            continue;
        }
        // Directory iteration never lists "..", so the lower-case match below could not find it.
        if (components[i] == "..") return std::string();

        const std::string lower = convertToLowerCase(components[i]);
        std::string best;
        std::error_code ec;
        // An empty current means the working directory: it is listed as "." but not put into the
        // result, which stays relative.
        fs::directory_iterator it(current.empty() ? fs::path(".") : fs::path(current), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        {
            std::string entry = it->path().filename().string();
            if (convertToLowerCase(entry) != lower) continue;
            // A name that cannot beat the best so far is skipped before its type is queried. For
            // "FOO", "Foo" wins over "foo" because 'F' sorts before 'f'.
            if (!best.empty() && !(entry < best)) continue;
            if (fileType(concatPaths(current, entry)) == wanted) best = entry;
        }
        if (best.empty()) return std::string();
        current = concatPaths(current, best);
    }
    return current;
}

std::string findAsGiven(const std::string& fileName, CaseSensitivity caseSensitivity)
{
    if (fileType(fileName) == REGULAR_FILE) return fileName;
    if (caseSensitivity == CASE_INSENSITIVE)
        return resolveCaseInsensitive(isAbsolutePath(fileName) ? fileName.substr(0, 1) : std::string(),
                                      fileName);
    return std::string();
}

} // namespace

bool fileExists(const std::string& fileName)
{
    if (fileName.empty()) return false;
    std::error_code ec;
    return fs::exists(fs::status(fs::path(fileName), ec));
}

// Follows links. What is neither a folder nor a regular file, such as a device, counts as not
// found here although fileExists accepts it.
FileType fileType(const std::string& fileName)
{
    if (fileName.empty()) return FILE_NOT_FOUND;
    std::error_code ec;
    fs::file_status status = fs::status(fs::path(fileName), ec);
    if (ec) return FILE_NOT_FOUND;
    if (fs::is_directory(status)) return DIRECTORY;
    if (fs::is_regular_file(status)) return REGULAR_FILE;
    return FILE_NOT_FOUND;
}

void convertStringPathIntoFilePathList(const std::string& paths, FilePathList& list)
{
    std::string::size_type start = 0;
    while (start <= paths.size())
    {
        std::string::size_type end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        // Skips empty pieces: "a::b" gives "a" and "b".
        if (end > start) list.push_back(paths.substr(start, end - start));
        start = end + 1;
    }
}

std::string findFileInPath(const std::string& fileName, const FilePathList& pathList,
                           CaseSensitivity caseSensitivity)
{
    if (fileName.empty()) return std::string();
    for (const std::string& folder : pathList)
    {
        std::string path = concatPaths(folder, fileName);
        if (fileType(path) == REGULAR_FILE) return path;
    }
    // Runs after the exact pass over all folders, so an exact name in a later folder beats a
    // differently cased one in an earlier folder.
    if (caseSensitivity == CASE_INSENSITIVE)
    {
        for (const std::string& folder : pathList)
        {
            std::string path = resolveCaseInsensitive(folder, fileName);
            if (!path.empty()) return path;
        }
    }
    return std::string();
}

std::string findDataFile(const std::string& fileName, CaseSensitivity caseSensitivity)
{
    return findDataFile(fileName, Registry::instance()->getOptions(), caseSensitivity);
}

std::string findDataFile(const std::string& fileName, const Options* options, CaseSensitivity caseSensitivity)
{
    if (fileName.empty()) return std::string();
    std::string found = findAsGiven(fileName, caseSensitivity);
    // An absolute name is not joined to the search folders, even when nothing was found.
    if (!found.empty() || isAbsolutePath(fileName)) return found;

    if (options)
    {
        found = findFileInPath(fileName, options->getDatabasePathList(), caseSensitivity);
        if (!found.empty()) return found;
    }
    return findFileInPath(fileName, Registry::instance()->getDataFilePathList(), caseSensitivity);
}

} // namespace vrnDB
