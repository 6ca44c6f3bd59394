/*
 * Holds the sampling and format settings common to textures, and a table of GL texture objects
 * indexed by context ID. Parameter setters raise _parametersCount; bindTextureObject() compares it
 * with the count kept for the context and resends the parameters when they differ. Format setters
 * release the GL objects instead, so the next bind makes new ones. Context IDs can be reused, so a
 * name counts only while its generation matches that of the context. A mutex guards the table, but
 * not the GL calls made while binding.
 */
#include <tuple>
#include <vrn/DisplaySettings.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Notify.h>
#include <vrn/State.h>
#include <vrn/Texture.h>

namespace vrn
{

Texture::Texture() : _borderColor(0.0, 0.0, 0.0, 0.0)
{
    resizeGLObjectBuffers(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

Texture::Texture(const Texture& text, const CopyOp& copyop)
    : StateAttribute(text, copyop), _minFilter(text._minFilter), _magFilter(text._magFilter),
      _wrapS(text._wrapS), _wrapT(text._wrapT), _wrapR(text._wrapR), _borderColor(text._borderColor),
      _internalFormat(text._internalFormat), _sourceFormat(text._sourceFormat), _sourceType(text._sourceType)
{
    // The copy has GL objects of its own, made on its first use.
    resizeGLObjectBuffers(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

Texture::~Texture()
{
    releaseGLObjects(nullptr);
}

bool Texture::isMipmapFilter(FilterMode mode)
{
    // Subclasses can use this to decide whether the smaller levels have to be generated.
    return mode != LINEAR && mode != NEAREST;
}

void Texture::setFilter(FilterParameter which, FilterMode filter)
{
    if (which == MAG_FILTER)
    {
        if (isMipmapFilter(filter))
        {
            if (isNotifyEnabled(WARN))
                notify(WARN)
                    << "Warning: vrn::Texture::setFilter(): MAG_FILTER takes LINEAR or NEAREST only; "
                       "using LINEAR."
                    << std::endl;
            // The replacement comes before the comparison below, so asking for a mipmap filter
            // while LINEAR is set changes nothing beyond the warning.
            filter = LINEAR;
        }
        if (_magFilter == filter) return;
        _magFilter = filter;
    }
    else
    {
        if (_minFilter == filter) return;
        _minFilter = filter;
    }
    // Only a change is sent again: textures set up anew for every use keep their parameters.
    dirtyTextureParameters();
}

Texture::FilterMode Texture::getFilter(FilterParameter which) const
{
    return which == MAG_FILTER ? _magFilter : _minFilter;
}

void Texture::setWrap(WrapParameter which, WrapMode wrap)
{
    switch (which)
    {
    case WRAP_S:
        _wrapS = wrap;
        break;
    case WRAP_T:
        _wrapT = wrap;
        break;
    case WRAP_R:
        _wrapR = wrap;
        break;
    }
    // Unlike setFilter(), this counts as a change even if the same mode is set again, so the
    // parameters are sent once more at the next bind.
    dirtyTextureParameters();
}

Texture::WrapMode Texture::getWrap(WrapParameter which) const
{
    switch (which)
    {
    case WRAP_S:
        return _wrapS;
    case WRAP_T:
        return _wrapT;
    default:
        return _wrapR;
    }
}

void Texture::setBorderColor(const Vec4d& color)
{
    _borderColor = color;
    dirtyTextureParameters();
}

void Texture::setInternalFormat(GLint internalFormat)
{
    // The early return matters: dirtying drops the GL objects of all contexts, and each must then
    // build its texture again.
    if (_internalFormat == internalFormat) return;
    _internalFormat = internalFormat;
    dirtyTextureObjects();
}

void Texture::setSourceFormat(GLenum sourceFormat)
{
    if (_sourceFormat == sourceFormat) return;
    _sourceFormat = sourceFormat;
    dirtyTextureObjects();
}

void Texture::setSourceType(GLenum sourceType)
{
    if (_sourceType == sourceType) return;
    _sourceType = sourceType;
    dirtyTextureObjects();
}

void Texture::dirtyTextureParameters()
{
    ++_parametersCount;
}

void Texture::dirtyTextureObjects()
{
    releaseGLObjects(nullptr);
}

void Texture::resizeGLObjectBuffers(unsigned int maxSize)
{
    std::lock_guard<std::mutex> lock(_textureObjectMutex);
    // Shrinking would lose names still alive in their contexts; the table only grows.
    while (_textureObjects.size() < maxSize)
        _textureObjects.emplace_back(new TextureObject());
}

Texture::TextureObject& Texture::getTextureObjectRecord(unsigned int contextID) const
{
    unsigned int generation = GraphicsContext::getContextGeneration(contextID);
    std::lock_guard<std::mutex> lock(_textureObjectMutex);
    while (_textureObjects.size() <= contextID)
        _textureObjects.emplace_back(new TextureObject());
    // The record sits behind a pointer, so the reference stays good after the lock is gone and
    // when the table grows; releaseGLObjects() resets records in place.
    TextureObject& to = *_textureObjects[contextID];
    // For example, name 7 made under generation 2 is forgotten once the context reports generation
    // 3. Otherwise 7 would be bound as if this context had created it.
    if (to.id != 0 && to.generation != generation)
    {
        // The name belonged to a context that is gone; the context now holding the ID never saw it.
        to = TextureObject();
    }
    to.generation = generation;
    return to;
}

// Only looks the name up: the table does not grow and no record is reset. The result is 0 if the
// context has no name or if its name dates from an earlier generation.
GLuint Texture::getTextureObject(unsigned int contextID) const
{
    unsigned int generation = GraphicsContext::getContextGeneration(contextID);
    std::lock_guard<std::mutex> lock(_textureObjectMutex);
    if (contextID >= _textureObjects.size()) return 0;
    const TextureObject& to = *_textureObjects[contextID];
    return to.generation == generation ? to.id : 0;
}

void Texture::releaseGLObjects(State* state) const
{
    std::lock_guard<std::mutex> lock(_textureObjectMutex);
    for (size_t i = 0; i < _textureObjects.size(); ++i)
    {
        // A null state selects all contexts, as in the destructor; otherwise only the record of
        // that state's context is released.
        if (state && state->getContextID() != i) continue;
        TextureObject& to = *_textureObjects[i];
        // The name is handed over with its context and generation instead of being deleted here,
        // as its context need not be the current one.
        if (to.id != 0)
            GraphicsContext::releaseGLObject(unsigned(i), to.generation, GraphicsContext::TEXTURE_OBJECT,
                                             to.id);
        // With the record reset, a second release finds nothing to hand over and the next bind
        // generates a new name.
        to = TextureObject();
    }
}

Texture::TextureObject& Texture::bindTextureObject(State& state) const
{
    GLFunctions& f = gl();
    TextureObject& to = getTextureObjectRecord(state.getContextID());
    // A new name has no storage yet. Marking it as not allocated tells the subclass to define the
    // whole image before trying to update part of it.
    if (to.id == 0)
    {
        f.GenTextures(1, &to.id);
        to.allocated = false;
        to.parametersCount = 0;
    }
    f.BindTexture(getTextureTarget(), to.id);
    // GL keeps these parameters in the texture object, so they are sent only after a change. This
    // has to follow BindTexture(), because TexParameter calls act on the bound texture.
    if (to.parametersCount != _parametersCount)
    {
        applyTexParameters(to);
        to.parametersCount = _parametersCount;
    }
    return to;
}

void Texture::applyTexParameters(TextureObject&) const
{
    GLFunctions& f = gl();
    GLenum target = getTextureTarget();
    f.TexParameteri(target, GL_TEXTURE_WRAP_S, _wrapS);
    f.TexParameteri(target, GL_TEXTURE_WRAP_T, _wrapT);
    // The third wrap direction has a meaning only where there is a third coordinate.
    if (target == GL_TEXTURE_3D) f.TexParameteri(target, GL_TEXTURE_WRAP_R, _wrapR);
    f.TexParameteri(target, GL_TEXTURE_MIN_FILTER, _minFilter);
    f.TexParameteri(target, GL_TEXTURE_MAG_FILTER, _magFilter);
    const GLfloat border[4] = {GLfloat(_borderColor[0]), GLfloat(_borderColor[1]), GLfloat(_borderColor[2]),
                               GLfloat(_borderColor[3])};
    f.TexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
}

int Texture::compareTexture(const Texture& rhs) const
{
    // GL names and counters stay out of the comparison, so two textures with equal settings
    // compare as equal here; subclasses add their own content.
    const auto fields = [](const Texture& t)
    {
        return std::tie(t._minFilter, t._magFilter, t._wrapS, t._wrapT, t._wrapR, t._borderColor,
                        t._internalFormat, t._sourceFormat, t._sourceType);
    };
    return compareValue(fields(*this), fields(rhs));
}

} // namespace vrn
