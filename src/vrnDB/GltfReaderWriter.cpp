/*
 * Reads glTF models, text or binary, from a file, a stream or memory into a scene graph, and
 * writes a scene graph back out. Both readNode calls gather the bytes and hand them to
 * readFromMemory, which parses them with tinygltf, checks the extensions and passes the model and
 * its decoded images to Gltf::buildScene. During the parse one ReadContext is shared by the file
 * callbacks and the image loader: it bounds which files may be read and collects images and
 * warnings, so it must be filled in before parsing starts. Writing goes through Gltf::makeModel
 * and is encoded in memory before the file is saved.
 */
#include "Implementation/Gltf.h"

#include <vrn/AtomicWrite.h>
#include <vrn/ImageIO.h>
#include <vrn/ImageIOJpeg.h>
#include <vrn/Notify.h>
#include <vrnDB/FileNameUtils.h>
#include <vrnDB/FileUtils.h>
#include <vrnDB/Options.h>

#include <tiny_gltf.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace vrnDB
{

namespace
{

// readFromMemory uses this list twice: a required extension missing from it fails the read, while
// one that is merely used is only reported as ignored. Add a name only once the scene builder
// handles it, or a model that requires it will load and be shown wrongly.
const char* const kSupportedExtensions[] = {"KHR_mesh_quantization", "KHR_texture_transform",
                                            "KHR_materials_emissive_strength", "KHR_lights_punctual",
                                            "KHR_materials_unlit"};

// Splits the option string at whitespace and compares whole words, so "keepYUpAxis" does not
// switch on "keepYUp". Null options count as holding no words.
bool hasWord(const Options* options, const std::string& word)
{
    if (!options) return false;
    std::istringstream in(options->getOptionString());
    std::string token;
    while (in >> token)
    {
        if (token == word) return true;
    }
    return false;
}

// Resolves symbolic links and ".." through realpath, which needs the path to exist, so a missing
// file gives an empty string. The buffer that realpath allocates is freed here once copied.
std::string canonical(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

/// What the file callbacks and the image loader of one read share.
struct ReadContext
{
    std::string name;     ///< the model in quotes, for messages
    std::string fileName; ///< the model as given
    std::string folder;   ///< canonical folder of the model; empty: no files may be read
    // Set only when the folder is known; admit then skips its folder test.
    bool allowOutside = false;
    // Set while the parser runs, so that the image loader can compare its bytes with the model's
    // buffer views.
    const tinygltf::Model* model = nullptr;
    // Decoded images by glTF image index; a null entry stands for one that could not be decoded.
    std::vector<vrn::ref_ptr<vrn::Image>> images;
    std::vector<std::string> warnings;
    // Paths already warned about, so that a file asked for twice gives one warning.
    std::set<std::string> refused;
};

/// The canonical path when the file may be read, else empty (and the refusal remembered once).
std::string admit(ReadContext& context, const std::string& path)
{
    // The folder test runs on the resolved path, so a link or a "../" is judged by where it ends
    // up. A file that does not exist returns just below, without a refusal warning.
    const std::string resolved = canonical(path);
    if (resolved.empty()) return std::string();
    if (context.allowOutside) return resolved;
    const std::string& folder = context.folder;
    // The character after the folder must be a slash. With the folder "/models/car",
    // "/models/car/a.bin" passes, while "/models/carpet/a.bin" shares the prefix but has a "p" at
    // position 11 and is refused. A folder that itself ends in a slash, as the root does, needs no
    // further separator.
    const bool inside = !folder.empty() && resolved.size() > folder.size() &&
                        resolved.compare(0, folder.size(), folder) == 0 &&
                        (folder.back() == '/' || resolved[folder.size()] == '/');
    if (inside) return resolved;
    if (context.refused.insert(path).second)
        context.warnings.push_back(
            "refused to read \"" + path +
            "\", which lies outside the model's folder (the option \"allowOutsideFiles\" "
            "allows it)");
    return std::string();
}

// A file that admit refuses looks absent to the parser, and so does a directory or anything else
// that is not a regular file.
bool fileExists(const std::string& path, void* user)
{
    ReadContext& context = *static_cast<ReadContext*>(user);
    const std::string resolved = admit(context, path);
    return !resolved.empty() && fileType(resolved) == REGULAR_FILE;
}

// Names are taken as they are: no shell-style expansion of variables, tildes or commands.
std::string expandFilePath(const std::string& path, void*)
{
    return path;
}

// Asks admit itself, whatever fileExists answered earlier, and opens the resolved path rather than
// the requested one.
bool readWholeFile(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user)
{
    ReadContext& context = *static_cast<ReadContext*>(user);
    const std::string resolved = admit(context, path);
    if (resolved.empty())
    {
        if (error) *error = "not readable here";
        return false;
    }
    std::ifstream in(resolved, std::ios::binary);
    if (!in)
    {
        if (error) *error = "cannot open the file";
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        if (error) *error = "cannot read the file";
        return false;
    }
    return true;
}

// Fills the write slot of the parser's callbacks with a function that always fails, so a read
// cannot create files through them.
bool refuseWrite(std::string* error, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (error) *error = "writing is not done through the reader";
    return false;
}

/// True when [bytes, bytes + size) lies where the image's buffer view says, within its buffer. The
/// parser hands image views over without checking them against their buffer, so a damaged file
/// would otherwise point the decoder past the end.
bool imageBytesInBounds(const ReadContext& context, const unsigned char* bytes, int size)
{
    // Without a model there is nothing to compare with, and only a positive size is asked for.
    if (!context.model || size <= 0) return size > 0;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(bytes);
    for (const tinygltf::BufferView& view : context.model->bufferViews)
    {
        if (view.buffer < 0 || std::size_t(view.buffer) >= context.model->buffers.size()) continue;
        const std::vector<unsigned char>& data = context.model->buffers[std::size_t(view.buffer)].data;
        // Addresses are compared as integers because a damaged view's offset may lie far outside
        // the buffer, where pointer arithmetic would be undefined.
        const std::uintptr_t expected = reinterpret_cast<std::uintptr_t>(data.data()) + view.byteOffset;
        if (expected != start || view.byteLength != std::size_t(size)) continue;
        // The offset is tested first so that the unsigned subtraction cannot wrap. With 100 bytes
        // of data, an offset of 90 and a length of 20, the length exceeds the 10 bytes left and
        // the image is refused.
        return view.byteOffset <= data.size() && view.byteLength <= data.size() - view.byteOffset;
    }
    // Not a buffer view: the bytes came from a file or a data URI, whole and of their own size.
    return true;
}

// Chooses the decoder by the leading bytes, not by a declared type, and puts the result into
// context.images instead of the parser's own image. Only bytes outside their buffer make it return
// false.
bool loadImage(tinygltf::Image* image, const int index, std::string* error, std::string*, int, int,
               const unsigned char* bytes, int size, void* user)
{
    ReadContext& context = *static_cast<ReadContext*>(user);
    const std::string label = context.fileName + " image " + std::to_string(index) +
                              (image && !image->name.empty() ? " \"" + image->name + "\"" : std::string());
    // This has to come before the signature tests, which already read the bytes.
    if (!imageBytesInBounds(context, bytes, size))
    {
        if (error) *error += "image " + std::to_string(index) + " runs past the end of its buffer\n";
        return false;
    }
    vrn::ref_ptr<vrn::Image> decoded;
    const std::size_t length = std::size_t(size);
    if (length >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) == 0)
        decoded = vrn::readPNG(bytes, length, label);
    else if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        decoded = vrn::readJPEG(bytes, length, label);
    else
        context.warnings.push_back(label + " is neither PNG nor JPEG; drawn without it");
    // The slot is written even when decoding gave null. The list grows as needed: index 3 arriving
    // at an empty list makes four entries, with 0 to 2 null.
    if (index >= 0)
    {
        if (context.images.size() <= std::size_t(index)) context.images.resize(std::size_t(index) + 1);
        context.images[std::size_t(index)] = decoded;
    }
    // A texture that cannot be decoded leaves its model readable: the reader's message says why.
    return true;
}

// Folds the parser's one-message-per-line text into a single line: "a", an empty line and "b"
// become "a; b".
std::string joinLines(const std::string& text)
{
    std::string result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty()) continue;
        if (!result.empty()) result += "; ";
        result += line;
    }
    return result;
}

/// The checks on a binary container that give a clear message before the parser sees it.
bool checkBinaryHeader(const unsigned char* data, std::size_t size, std::string& problem)
{
    // Twenty bytes cover the 12-byte file header and the 8-byte header of the first chunk; the
    // fixed offsets read below rely on that.
    if (size < 20 || std::memcmp(data, "glTF", 4) != 0)
    {
        problem = "not a binary glTF file (wrong magic)";
        return false;
    }
    std::uint32_t version;
    std::uint32_t length;
    std::uint32_t jsonLength;
    std::memcpy(&version, data + 4, 4);
    std::memcpy(&length, data + 8, 4);
    std::memcpy(&jsonLength, data + 12, 4);
    if (version != 2)
    {
        problem = "binary glTF version " + std::to_string(version) + " (only 2 is read)";
        return false;
    }
    // The lengths must agree exactly, so both a truncated file and one with trailing bytes are
    // refused.
    if (length != size)
    {
        problem = "the header gives a length of " + std::to_string(length) + " bytes, the file has " +
                  std::to_string(size);
        return false;
    }
    // The sum is made in 64 bits, so a huge chunk length cannot wrap to a small one. In a file of
    // 100 bytes, 80 bytes of JSON pass and 81 give 101 and are refused.
    if (std::uint64_t(jsonLength) + 20 > size)
    {
        problem = "the JSON chunk runs past the end of the file";
        return false;
    }
    if (size > UINT_MAX)
    {
        problem = "larger than 4 GB";
        return false;
    }
    return true;
}

} // namespace

GltfReaderWriter::GltfReaderWriter()
{
    supportsExtension("gltf", "glTF 2.0 model");
    supportsExtension("glb", "glTF 2.0 binary model");
}

// An empty folder, or one that does not resolve, leaves context.folder empty, and admit then lets
// no file through. Failures come back as ERROR_IN_READING_FILE, while lesser troubles are attached
// to a successful result as warnings.
ReaderWriter::ReadResult GltfReaderWriter::readFromMemory(const unsigned char* data, std::size_t size,
                                                          const std::string& folder, const std::string& name,
                                                          const Options* options)
{
    ReadContext context;
    context.name = "\"" + name + "\"";
    context.fileName = name;
    context.folder = folder.empty() ? std::string() : canonical(folder);
    // Without a folder nothing outside the data itself is read, whatever the options say.
    context.allowOutside = !context.folder.empty() && hasWord(options, "allowOutsideFiles");

    // The first four bytes decide, not the file extension, so a binary model named ".gltf" is
    // still parsed as binary.
    const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    std::string problem;
    if (binary && !checkBinaryHeader(data, size, problem))
        return ReadResult(ReadResult::ERROR_IN_READING_FILE, problem);
    // The parser takes the size as unsigned, and the casts below would cut off a larger one.
    if (size > UINT_MAX) return ReadResult(ReadResult::ERROR_IN_READING_FILE, "larger than 4 GB");

    tinygltf::Model model;
    context.model = &model;
    tinygltf::TinyGLTF loader;
    // The image loader and the file callbacks get the same context, and both must be installed
    // before a load call.
    loader.SetImageLoader(loadImage, &context);
    tinygltf::FsCallbacks callbacks;
    callbacks.FileExists = fileExists;
    callbacks.ExpandFilePath = expandFilePath;
    callbacks.ReadWholeFile = readWholeFile;
    callbacks.WriteWholeFile = refuseWrite;
    callbacks.user_data = &context;
    loader.SetFsCallbacks(callbacks);

    std::string error;
    std::string warning;
    bool loaded = false;
    // The parser may throw on some damaged input (and on exhausted memory); nothing of that may
    // leave the library.
    try
    {
        const std::string base = context.folder.empty() ? std::string("/nonexistent") : context.folder;
        if (binary)
            loaded = loader.LoadBinaryFromMemory(&model, &error, &warning, data, unsigned(size), base);
        else
            loaded = loader.LoadASCIIFromString(&model, &error, &warning, reinterpret_cast<const char*>(data),
                                                unsigned(size), base);
    }
    catch (const std::exception& e)
    {
        loaded = false;
        error = e.what();
    }
    catch (...)
    {
        loaded = false;
        error = "the parser gave up";
    }
    context.model = nullptr;
    if (!loaded)
    {
        std::string message = joinLines(error);
        // A refused file reaches the parser's error only as a failed read, so the first collected
        // warning is added to name the reason.
        if (!context.warnings.empty()) message += (message.empty() ? "" : "; ") + context.warnings.front();
        return ReadResult(ReadResult::ERROR_IN_READING_FILE,
                          message.empty() ? "not a glTF 2.0 model" : message);
    }

    for (const std::string& required : model.extensionsRequired)
    {
        bool supported = false;
        for (const char* known : kSupportedExtensions)
            supported = supported || required == known;
        if (!supported)
            return ReadResult(ReadResult::ERROR_IN_READING_FILE, "the model requires the extension \"" +
                                                                     required + "\", which is not supported");
    }
    std::string ignored;
    for (const std::string& used : model.extensionsUsed)
    {
        bool supported = false;
        for (const char* known : kSupportedExtensions)
            supported = supported || used == known;
        if (!supported) ignored += (ignored.empty() ? "" : ", ") + used;
    }
    if (vrn::isNotifyEnabled(vrn::INFO))
    {
        const char* prefix = "vrnDB::GltfReaderWriter::readNode(): ";
        if (!ignored.empty())
            vrn::notify(vrn::INFO) << prefix << context.name << ": extensions ignored: " << ignored << "."
                                   << std::endl;
        if (!model.skins.empty() || !model.animations.empty())
            vrn::notify(vrn::INFO)
                << prefix << context.name
                << ": skins and animations are ignored; the model is shown in its rest pose." << std::endl;
    }

    Gltf::BuildSettings settings;
    settings.keepYUp = hasWord(options, "keepYUp");
    settings.name = name;
    std::string buildError;
    // Warnings keep the order of the work: those of the callbacks, then the parser's, then the
    // ones buildScene appends.
    std::vector<std::string> warnings = context.warnings;
    for (const std::string& line : {joinLines(warning)})
        if (!line.empty()) warnings.push_back(line);
    // Images that never reached loadImage become null entries, which the scene builder treats as
    // unreadable.
    context.images.resize(model.images.size());
    vrn::ref_ptr<vrn::Node> root = Gltf::buildScene(model, context.images, settings, buildError, warnings);
    if (!root) return ReadResult(ReadResult::ERROR_IN_READING_FILE, buildError);
    ReadResult result(root.get());
    for (const std::string& w : warnings)
        result.addWarning(w);
    return result;
}

// The extension is tested before the file is opened, so a file of another type gives
// FILE_NOT_HANDLED even when it does not exist.
ReaderWriter::ReadResult GltfReaderWriter::readNode(const std::string& fileName, const Options* options) const
{
    if (!acceptsExtension(getLowerCaseFileExtension(fileName)))
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return ReadResult(ReadResult::FILE_NOT_FOUND, "cannot open the file");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return ReadResult(ReadResult::ERROR_IN_READING_FILE, "cannot read the file");
    std::string folder = getFilePath(fileName);
    // A bare file name has no path part, and an empty folder would bar the files beside the model.
    if (folder.empty()) folder = ".";
    return readFromMemory(bytes.data(), bytes.size(), folder, fileName, options);
}

// A stream has no folder, so a model read this way must carry its buffers and images within
// itself.
ReaderWriter::ReadResult GltfReaderWriter::readNode(std::istream& in, const Options* options) const
{
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return ReadResult(ReadResult::ERROR_IN_READING_FILE, "cannot read the stream");
    return readFromMemory(bytes.data(), bytes.size(), std::string(), "stream", options);
}

ReaderWriter::WriteResult GltfReaderWriter::writeNode(const vrn::Node& node, const std::string& fileName,
                                                      const Options* options) const
{
    const std::string extension = getLowerCaseFileExtension(fileName);
    if (!acceptsExtension(extension)) return WriteResult(WriteResult::FILE_NOT_HANDLED);

    tinygltf::Model model;
    Gltf::WriteSettings settings;
    settings.keepYUp = hasWord(options, "keepYUp");
    std::vector<std::string> warnings;
    Gltf::makeModel(node, settings, model, warnings);

    // Encoding into memory first means that a failure here has not touched the target file. The
    // last two arguments of the call below ask for indented text for "gltf" and the binary
    // container for "glb".
    std::ostringstream out;
    bool written = false;
    try
    {
        tinygltf::TinyGLTF writer;
        written = writer.WriteGltfSceneToStream(&model, out, extension == "gltf", extension == "glb");
    }
    catch (...)
    {
        written = false;
    }
    if (!written) return WriteResult(WriteResult::ERROR_IN_WRITING_FILE, "the model could not be encoded");
    const std::string bytes = out.str();
    std::string error;
    const bool saved = vrn::writeFileAtomically(
        fileName,
        [&bytes](const std::string& tempPath)
        {
            std::ofstream file(tempPath, std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), std::streamsize(bytes.size()));
            // Flushing before the test brings late write errors, such as a full disk, into the
            // stream's state; otherwise they would only arise in the destructor, unreported.
            file.flush();
            return bool(file);
        },
        &error);
    if (!saved)
        return WriteResult(WriteResult::ERROR_IN_WRITING_FILE,
                           error.empty() ? "cannot write the file" : error);
    WriteResult result(WriteResult::FILE_SAVED);
    for (const std::string& w : warnings)
        result.addWarning(w);
    return result;
}

} // namespace vrnDB
