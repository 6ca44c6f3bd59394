#pragma once

#include <vrn/Image.h>
#include <vrn/Matrixd.h>
#include <vrn/Node.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/ReaderWriter.h>

#include <string>
#include <vector>

namespace tinygltf
{
class Model;
}

namespace vrnDB
{

/// glTF 2.0 models (".gltf" with external or embedded buffers, ".glb"). Reading turns a model's
/// default scene into MatrixTransforms, Geodes and Geometries with fixed-function state; lights
/// and node extras are kept as vrn::UserValueList user data for the node kit to convert. Writing
/// takes core nodes only. Option string words: "keepYUp" (no turn to Z-up on reading, none undone
/// on writing), "allowOutsideFiles" (buffers and images may be read from outside the model's
/// folder).
class GltfReaderWriter : public ReaderWriter
{
public:
    GltfReaderWriter();
    GltfReaderWriter(const GltfReaderWriter& rw, const vrn::CopyOp& copyop = vrn::CopyOp())
        : ReaderWriter(rw, copyop)
    {
    }

    VRN_OBJECT(vrnDB, GltfReaderWriter)

    ReadResult readNode(const std::string& fileName, const Options* options = nullptr) const override;
    /// A model from a stream has no folder: it is read whole, and only embedded data is used.
    ReadResult readNode(std::istream& in, const Options* options = nullptr) const override;
    WriteResult writeNode(const vrn::Node& node, const std::string& fileName,
                          const Options* options = nullptr) const override;

    /// Reads a model held in memory. folder is where relative buffer and image names resolve
    /// (and the only folder files are read from unless the options allow others); an empty folder
    /// allows no outside files at all. name is used in messages.
    static ReadResult readFromMemory(const unsigned char* data, std::size_t size, const std::string& folder,
                                     const std::string& name, const Options* options);

protected:
    ~GltfReaderWriter() override = default;
};

namespace Gltf
{

/// Names of the user value lists the reader leaves on nodes.
extern const char* const kLightListName;
extern const char* const kExtrasListName;
/// Kept on a material's state set, so that writing it again gives the model's own values.
extern const char* const kMaterialListName;

/// glTF's Y-up frame into this library's Z-up one: (x, y, z) -> (x, -z, y).
vrn::Matrixd yUpToZUp();

struct BuildSettings
{
    bool keepYUp = false;
    std::string name; ///< of the file, for messages
};

/// The scene of a parsed model, images decoded already (by image index, null where an image could
/// not be decoded). Null with `error` set when the model is malformed; warnings collect problems
/// that were worked around.
vrn::ref_ptr<vrn::Node> buildScene(const tinygltf::Model& model,
                                   const std::vector<vrn::ref_ptr<vrn::Image>>& images,
                                   const BuildSettings& settings, std::string& error,
                                   std::vector<std::string>& warnings);

struct WriteSettings
{
    bool keepYUp = false;
};

/// Fills `model` from a graph of core nodes. Warnings name what could not be stored.
void makeModel(const vrn::Node& node, const WriteSettings& settings, tinygltf::Model& model,
               std::vector<std::string>& warnings);

} // namespace Gltf

} // namespace vrnDB
