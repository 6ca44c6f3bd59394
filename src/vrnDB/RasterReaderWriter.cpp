// Elevation rasters as terrain databases: the root from the raster file, every tile and subtree
// from a tile name that carries all it needs.

#include "Implementation/RasterTerrain.h"

#include <vrnDB/FileNameUtils.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReaderWriter.h>

#include <vrn/Node.h>

#include <filesystem>

namespace vrnDB
{
namespace RasterTerrain
{

namespace
{

// Keeps no data of its own between reads: a root read puts the raster's path and options into the
// tile names, and a tile read rebuilds its source from such a name.
class RasterReaderWriter : public ReaderWriter
{
public:
    RasterReaderWriter()
    {
        for (const std::string& ext : rasterExtensions())
            supportsExtension(ext, "Elevation raster as a paged terrain database");
        supportsExtension(TILE_EXTENSION, "Tile of a paged terrain database, named after its raster");
    }
    RasterReaderWriter(const RasterReaderWriter& rw, const vrn::CopyOp& copyop = vrn::CopyOp())
        : ReaderWriter(rw, copyop)
    {
    }

    VRN_OBJECT(vrnDB, RasterReaderWriter)

    bool acceptsNameWithoutFile(const std::string& fileName) const override
    {
        // A tile name describes part of a raster and need not exist on disk, so a missing file
        // must not rule it out.
        return getLowerCaseFileExtension(fileName) == TILE_EXTENSION;
    }

    ReadResult readNode(const std::string& fileName, const Options* options = nullptr) const override
    {
        // The options are dropped for tiles because the name already carries the settings that
        // were in force when the root was read.
        if (getLowerCaseFileExtension(fileName) == TILE_EXTENSION) return readTile(fileName);
        return readRoot(fileName, options);
    }

protected:
    // Protected because objects of this class are reference counted and must not be deleted
    // directly.
    ~RasterReaderWriter() override = default;

private:
    static ReadResult readRoot(const std::string& fileName, const Options* options)
    {
        std::error_code ec;
        // Resolves links and relative parts, so tile names stay valid when the working directory
        // changes. The overload with an error code reports a missing file without throwing.
        const std::filesystem::path canonical = std::filesystem::canonical(fileName, ec);
        if (ec) return ReadResult(ReadResult::FILE_NOT_FOUND, "cannot be opened: " + ec.message());
        Source source;
        source.raster = canonical.string();
        // Tile names carry the canonical path, which must keep a raster extension to be accepted.
        const std::string ext = getLowerCaseFileExtension(source.raster);
        // The extension of the link's target counts: a name ending in .tif that links to a .dat
        // file is refused unless dat is among the raster extensions.
        bool known = false;
        for (const std::string& e : rasterExtensions())
            known = known || e == ext;
        if (!known)
            return ReadResult(ReadResult::ERROR_IN_READING_FILE,
                              "is a link to '" + source.raster + "', which has no terrain raster extension");

        std::string error;
        std::vector<std::string> warnings;
        // Fills in the rest of source, so it has to run before the raster is opened and before a
        // tile name is formatted.
        if (!parseOptions(options, source, error, warnings))
            return ReadResult(ReadResult::ERROR_IN_READING_FILE, error);
        Raster raster;
        if (!raster.open(source, error)) return ReadResult(ReadResult::ERROR_IN_READING_FILE, error);

        // The lambda refers to the local source, so it may be called only while buildRoot runs.
        // The same holds for the ones in readTile.
        vrn::ref_ptr<vrn::Node> root =
            buildRoot(raster, [&source](const TileKey& key) { return formatTileName(source, key); });
        ReadResult result(root.get());
        for (const std::string& w : warnings)
            result.addWarning(w);
        for (const std::string& w : raster.openWarnings())
            result.addWarning(w);
        return result;
    }

    static ReadResult readTile(const std::string& name)
    {
        Source source;
        TileKey key;
        std::string error;
        // The name is the sole input here, so one that does not parse ends the read before a file
        // is touched.
        if (!parseTileName(name, source, key, error))
            return ReadResult(ReadResult::ERROR_IN_READING_FILE, "refused: " + error);
        // Answered from the name alone, without opening the raster. Marking the result as expected
        // sets it apart from a real read error.
        if (key.kind == TileKey::NO_DATA)
        {
            ReadResult noData(ReadResult::ERROR_IN_READING_FILE, NO_DATA_MESSAGE);
            noData.setExpected(true);
            return noData;
        }
        Raster raster;
        if (!raster.open(source, error))
            return ReadResult(ReadResult::ERROR_IN_READING_FILE, source.raster + " " + error);
        // A well-formed name can still ask for a tile outside this raster. Subtrees must also
        // start above the deepest level: with a depth of 5, levels 0 to 4 are accepted.
        if (!raster.hasTile(key) || (key.kind == TileKey::SUBTREE && key.level >= raster.depth()))
            return ReadResult(ReadResult::ERROR_IN_READING_FILE, "refused: the raster has no such tile");

        if (key.kind == TileKey::SUBTREE)
            return ReadResult(
                buildSubtree(raster, key, [&source](const TileKey& k) { return formatTileName(source, k); })
                    .get());
        std::vector<std::string> warnings;
        vrn::ref_ptr<vrn::Node> tile = buildTile(
            raster, key, [&source](const TileKey& k) { return formatTileName(source, k); }, error, warnings);
        // A null tile means that building failed and error holds the reason; warnings are passed
        // on only with a finished tile.
        if (!tile) return ReadResult(ReadResult::ERROR_IN_READING_FILE, source.raster + " " + error);
        ReadResult result(tile.get());
        for (const std::string& w : warnings)
            result.addWarning(w);
        return result;
    }
};

} // namespace

// The caller takes over the new object and should hold it in a reference-counting pointer, as its
// destructor is not accessible.
ReaderWriter* createReaderWriter()
{
    return new RasterReaderWriter();
}

} // namespace RasterTerrain
} // namespace vrnDB
