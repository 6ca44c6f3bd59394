#pragma once

#include <vrn/Export.h>
#include <vrn/Group.h>

namespace vrn
{

class TexGen;

/// Positions a texture-coordinate generator in the scene: the cull applies the TexGen's eye-linear
/// planes on the node's texture unit in the model-view frame where the node is met (RELATIVE_RF),
/// or in the frame of the view alone (ABSOLUTE_RF). It projects textures onto the subgraph of
/// whoever enables that unit's generation modes. A new node holds a default TexGen on unit 0.
class VRN_EXPORT TexGenNode : public Group
{
public:
    enum ReferenceFrame
    {
        RELATIVE_RF,
        ABSOLUTE_RF
    };

    TexGenNode();
    explicit TexGenNode(TexGen* texgen);
    /// Shares the TexGen, or clones it under DEEP_COPY_STATEATTRIBUTES.
    TexGenNode(const TexGenNode& tgn, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, TexGenNode)

    void setReferenceFrame(ReferenceFrame rf) { _referenceFrame = rf; }
    ReferenceFrame getReferenceFrame() const { return _referenceFrame; }

    void setTextureUnit(unsigned int textureUnit) { _textureUnit = textureUnit; }
    unsigned int getTextureUnit() const { return _textureUnit; }

    void setTexGen(TexGen* texgen);
    TexGen* getTexGen() { return _texgen.get(); }
    const TexGen* getTexGen() const { return _texgen.get(); }

    void setThreadSafeRefUnref(bool threadSafe) override;

protected:
    ~TexGenNode() override;

    unsigned int _textureUnit = 0;
    ref_ptr<TexGen> _texgen;
    ReferenceFrame _referenceFrame = RELATIVE_RF;
};

} // namespace vrn
