/*
 * Carries a TexGen, a texture unit and a reference frame as a group node; the TexGen may be null,
 * and no GL call is made here.
 */
#include <vrn/TexGen.h>
#include <vrn/TexGenNode.h>

namespace vrn
{

TexGenNode::TexGenNode() : _texgen(new TexGen) {}

TexGenNode::TexGenNode(TexGen* texgen) : _texgen(texgen) {}

TexGenNode::TexGenNode(const TexGenNode& tgn, const CopyOp& copyop)
    : Group(tgn, copyop), _textureUnit(tgn._textureUnit), _referenceFrame(tgn._referenceFrame)
{
    // copyop is called with a StateAttribute, so its result is cast back to TexGen.
    if (tgn._texgen)
        _texgen = static_cast<TexGen*>(copyop(static_cast<const StateAttribute*>(tgn._texgen.get())));
}

TexGenNode::~TexGenNode() = default;

void TexGenNode::setTexGen(TexGen* texgen)
{
    if (_texgen == texgen) return;
    _texgen = texgen;
}

void TexGenNode::setThreadSafeRefUnref(bool threadSafe)
{
    Group::setThreadSafeRefUnref(threadSafe);
    if (_texgen) _texgen->setThreadSafeRefUnref(threadSafe);
}

} // namespace vrn
