#pragma once

#include <vrnSim/Export.h>

#include <vrn/NodeVisitor.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrnSim
{

/// Turns what a model reader kept as plain values on its nodes into the kit's own objects, after
/// loading and before the model is shown:
///
/// - a plain node whose user data is a vrn::UserValueList named "KHR_lights_punctual" (a light at
///   the node's origin, shining along its -z) becomes a LightPointNode in its place: point and spot
///   lights give one light point of the light's colour, its intensity in candela divided by
///   getCandelaPerIntensity() (100 by default, so a 100 cd light is drawn at the nominal size), its
///   range (if any) as the node's visible distance, and for a spot a DirectionalSector along -z
///   whose lobe is the inner cone and whose fade ends at the outer cone. Directional lights light a
///   whole scene and are no light points: they are removed, with a note at INFO;
/// - a node whose user data is a vrn::UserValueList named "extras" gets a ShapeAttributeList in its
///   place: numbers as DOUBLE, texts as STRING, booleans as INTEGER 0 or 1, names as given (nested
///   values arrive flattened to dotted names).
///
///   vrn::ref_ptr<vrn::Node> model = vrnDB::readNodeFile("aircraft.glb");
///   vrnSim::ModelImportVisitor().convert(*model);
class VRNSIM_EXPORT ModelImportVisitor : public vrn::NodeVisitor
{
public:
    ModelImportVisitor();
    ~ModelImportVisitor() override = default;

    const char* libraryName() const override { return "vrnSim"; }
    const char* className() const override { return "ModelImportVisitor"; }

    void setCandelaPerIntensity(double candela) { _candelaPerIntensity = candela; }
    double getCandelaPerIntensity() const { return _candelaPerIntensity; }
    /// The radius of each light point, in the model's units (default 0.25).
    void setLightRadius(float radius) { _lightRadius = radius; }
    float getLightRadius() const { return _lightRadius; }

    /// Visits the graph and then makes the replacements (which cannot be made while its child
    /// lists are being walked).
    void convert(vrn::Node& root);

    unsigned int getNumLightPointNodes() const { return _numLightPointNodes; }
    unsigned int getNumShapeAttributeLists() const { return _numShapeAttributeLists; }

    void apply(vrn::Node& node) override;
    void apply(vrn::Group& group) override;

protected:
    void convertExtras(vrn::Node& node);

    double _candelaPerIntensity = 100.0;
    float _lightRadius = 0.25f;
    std::vector<vrn::ref_ptr<vrn::Node>> _lights;
    unsigned int _numLightPointNodes = 0;
    unsigned int _numShapeAttributeLists = 0;
};

} // namespace vrnSim
