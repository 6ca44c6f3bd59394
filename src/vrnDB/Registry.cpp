/*
 * Holds the process-wide lists of readers, class serializers, default options and data search
 * paths. The constructor fills in the built-in formats and the path list; later lookups and
 * changes lock one mutex. Lookups of readers and serializers return counted references, so an
 * entry stays alive for its user even if it is removed meanwhile.
 */
#include <vrnDB/FileNameUtils.h>
#include <vrnDB/Registry.h>

#include "Implementation/Gltf.h"
#include "Implementation/NativeFormat.h"
#include "Implementation/NativeReaderWriter.h"
#include "Implementation/RasterTerrain.h"

#include <algorithm>
#include <cstdlib>

namespace vrnDB
{

// A function-local static is initialised once, on first use, even when several threads arrive
// together.
Registry* Registry::instance()
{
    static vrn::ref_ptr<Registry> s_registry = new Registry();
    return s_registry.get();
}

Registry::Registry()
{
    // The built-ins are added here, not through instance(), which is still being initialised.
    NativeFormat::registerNodeSerializers(*this);
    NativeFormat::registerDrawableSerializers(*this);
    NativeFormat::registerStateSerializers(*this);
    addReaderWriter(new NativeReaderWriter());
    addReaderWriter(new GltfReaderWriter());
    addReaderWriter(RasterTerrain::createReaderWriter());
    initDataFilePathList();
}

Registry::~Registry() = default;

void Registry::addReaderWriter(ReaderWriter* rw)
{
    if (!rw) return;
    Loomwork::ScopedMutexLock lock(_mutex);
    for (const auto& existing : _readerWriters)
    {
        // Adding the same reader again keeps its old position, so it gains no priority.
        if (existing == rw) return;
    }
    _readerWriters.push_back(rw);
}

void Registry::removeReaderWriter(ReaderWriter* rw)
{
    Loomwork::ScopedMutexLock lock(_mutex);
    // std::remove keeps the order of the remaining readers, on which lookup priority depends.
    _readerWriters.erase(
        std::remove(_readerWriters.begin(), _readerWriters.end(), vrn::ref_ptr<ReaderWriter>(rw)),
        _readerWriters.end());
}

vrn::ref_ptr<ReaderWriter> Registry::getReaderWriterForExtension(const std::string& extension) const
{
    const std::string lower = convertToLowerCase(extension);
    Loomwork::ScopedMutexLock lock(_mutex);
    // Searching from the back lets the reader added last win. One added after the built-ins
    // therefore takes over any extension they share.
    for (auto it = _readerWriters.rbegin(); it != _readerWriters.rend(); ++it)
    {
        if ((*it)->acceptsExtension(lower)) return *it;
    }
    return nullptr;
}

std::vector<vrn::ref_ptr<ReaderWriter>> Registry::getReaderWriterList() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    // Returns a copy, so the caller can iterate without holding the lock.
    return _readerWriters;
}

void Registry::addSerializer(ObjectSerializer* serializer)
{
    if (!serializer) return;
    Loomwork::ScopedMutexLock lock(_mutex);
    // A serializer with an already registered name replaces the earlier one.
    _serializers[serializer->getName()] = serializer;
}

void Registry::removeSerializer(const std::string& compoundClassName)
{
    Loomwork::ScopedMutexLock lock(_mutex);
    _serializers.erase(compoundClassName);
}

vrn::ref_ptr<ObjectSerializer> Registry::getSerializer(const std::string& compoundClassName) const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    auto found = _serializers.find(compoundClassName);
    return found == _serializers.end() ? nullptr : found->second;
}

std::vector<std::string> Registry::getSerializerNames() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    std::vector<std::string> names;
    names.reserve(_serializers.size());
    for (const auto& entry : _serializers)
        names.push_back(entry.first);
    return names;
}

void Registry::setOptions(Options* options)
{
    Loomwork::ScopedMutexLock lock(_mutex);
    _options = options;
}

Options* Registry::getOptions() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _options.get();
}

void Registry::setDataFilePathList(const FilePathList& list)
{
    Loomwork::ScopedMutexLock lock(_mutex);
    _dataFilePathList = list;
}

void Registry::setDataFilePathList(const std::string& paths)
{
    FilePathList list;
    convertStringPathIntoFilePathList(paths, list);
    // The other overload takes the lock, so it must not be held here.
    setDataFilePathList(list);
}

FilePathList Registry::getDataFilePathList() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _dataFilePathList;
}

void Registry::initDataFilePathList()
{
    const char* env = std::getenv("VRN_FILE_PATH");
    // getenv() returns null for an unset variable, and a std::string must not be built from null.
    setDataFilePathList(std::string(env ? env : ""));
}

} // namespace vrnDB
