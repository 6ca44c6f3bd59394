#include <vrn/AtomicWrite.h>
#include <vrn/Notify.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrn
{

namespace
{

// Far more links than any sane chain has; a loop stops here instead of spinning.
const int kMaxLinkDepth = 40;
// Room left for the temporary's own decoration within a folder entry's 255 bytes.
const std::size_t kMaxStemBytes = 160;

std::string systemError(int code)
{
    return std::strerror(code);
}

std::string folderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

struct Target
{
    std::string path;    // the file that will be replaced, after following links
    bool direct = false; // hand the writer the caller's own path
    bool exists = false; // a regular file is there now
    struct stat status
    {
    }; // of that file, when it exists
};

// Follows symbolic links by hand so that a dangling link still names the file to create.
// Descriptors reached through /proc (what /dev/stdout and /dev/fd/N lead to) are written directly:
// renaming over them would detach the file from the stream the caller redirected.
bool resolveTarget(const std::string& path, Target& target, std::string& error)
{
    struct stat followed;
    if (::stat(path.c_str(), &followed) == 0)
    {
        if (S_ISDIR(followed.st_mode))
        {
            error = "it is a folder";
            return false;
        }
        if (!S_ISREG(followed.st_mode))
        {
            target.path = path;
            target.direct = true;
            return true;
        }
    }

    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth)
    {
        if (startsWith(current, "/proc/"))
        {
            target.path = path;
            target.direct = true;
            return true;
        }
        struct stat own;
        if (::lstat(current.c_str(), &own) != 0 || !S_ISLNK(own.st_mode))
        {
            target.path = current;
            target.exists = ::stat(current.c_str(), &target.status) == 0 && S_ISREG(target.status.st_mode);
            return true;
        }
        std::vector<char> buffer(std::size_t(own.st_size > 0 ? own.st_size : 255) + 2);
        ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
        if (length < 0)
        {
            error = "cannot read the symbolic link \"" + current + "\": " + systemError(errno);
            return false;
        }
        std::string link(buffer.data(), std::size_t(length));
        current = link[0] == '/' ? link : folderOf(current) + "/" + link;
    }
    error = "too many levels of symbolic links";
    return false;
}

// The temporary is hidden, names its owner and ends with the target's extension.
std::string temporaryName(const std::string& targetPath, unsigned int serial)
{
    std::string name = nameOf(targetPath);
    std::size_t dot = name.rfind('.');
    std::string extension = (dot != std::string::npos && dot > 0) ? name.substr(dot) : std::string();
    std::string stem = name.substr(0, name.size() - extension.size());
    if (stem.size() > kMaxStemBytes) stem.resize(kMaxStemBytes);
    if (extension.size() > kMaxStemBytes / 2) extension.clear();
    std::string folder = folderOf(targetPath);
    return (folder == "/" ? std::string() : folder) + "/." + stem + ".tmp" + std::to_string(::getpid()) +
           "_" + std::to_string(serial) + extension;
}

// Names in the temporary's folder that start with its name and go on: what a writer left beside it.
std::vector<std::string> sideFiles(const std::string& tempPath)
{
    std::vector<std::string> suffixes;
    std::string prefix = nameOf(tempPath);
    DIR* folder = ::opendir(folderOf(tempPath).c_str());
    if (!folder) return suffixes;
    while (const dirent* entry = ::readdir(folder))
    {
        std::string name = entry->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            suffixes.push_back(name.substr(prefix.size()));
    }
    ::closedir(folder);
    return suffixes;
}

void removeTemporary(const std::string& tempPath)
{
    for (const std::string& suffix : sideFiles(tempPath))
        ::unlink((tempPath + suffix).c_str());
    ::unlink(tempPath.c_str());
}

bool syncFile(const std::string& path, int& code)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        code = errno;
        return false;
    }
    bool ok = ::fsync(fd) == 0;
    code = errno;
    ::close(fd);
    return ok;
}

bool fail(const std::string& path, const std::string& reason, std::string* error)
{
    if (error)
        *error = reason;
    else if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::writeFileAtomically(): \"" << path << "\": " << reason << "."
                     << std::endl;
    return false;
}

} // namespace

bool writeFileAtomically(const std::string& path,
                         const std::function<bool(const std::string& tempPath)>& writer, std::string* error)
{
    if (path.empty()) return fail(path, "no file name given", error);
    if (!writer) return fail(path, "no writer given", error);

    Target target;
    std::string reason;
    if (!resolveTarget(path, target, reason)) return fail(path, reason, error);
    if (target.direct)
    {
        if (writer(target.path)) return true;
        return fail(path, "the data could not be written", error);
    }

    static std::atomic<unsigned int> serial{0};
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        tempPath = temporaryName(target.path, serial++);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        return fail(path, "cannot create file in \"" + folderOf(target.path) + "\": " + systemError(errno),
                    error);
    ::close(fd);

    if (!writer(tempPath))
    {
        removeTemporary(tempPath);
        return fail(path, "the data could not be written", error);
    }
    int code = 0;
    if (!syncFile(tempPath, code))
    {
        removeTemporary(tempPath);
        return fail(path, "cannot flush the file to disk: " + systemError(code), error);
    }
    if (target.exists)
    {
        // Best effort on the owner: only a privileged writer may give a file away.
        if (::chown(tempPath.c_str(), target.status.st_uid, target.status.st_gid) != 0)
        {
        }
        ::chmod(tempPath.c_str(), target.status.st_mode & 07777);
    }

    std::vector<std::string> suffixes = sideFiles(tempPath);
    if (std::rename(tempPath.c_str(), target.path.c_str()) != 0)
    {
        code = errno;
        removeTemporary(tempPath);
        return fail(path, "cannot replace the file: " + systemError(code), error);
    }
    for (const std::string& suffix : suffixes)
        if (std::rename((tempPath + suffix).c_str(), (target.path + suffix).c_str()) != 0)
            ::unlink((tempPath + suffix).c_str());

    // The rename itself reaches the disk with the folder's entry.
    int folder = ::open(folderOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace vrn
