#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>

#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace vrn
{

class State;
class Uniform;

/// Defines the object protocol plus getType() of a concrete state attribute in one line.
#define VRN_STATEATTRIBUTE(library, name, type)                                                              \
    VRN_OBJECT(library, name)                                                                                \
    Type getType() const override                                                                            \
    {                                                                                                        \
        return type;                                                                                         \
    }

/// Base of every piece of GL state that is more than an on/off switch: blending, depth, textures,
/// programs and the like. An attribute lives in StateSets and is applied to GL by State at draw time,
/// which calls apply() only when another attribute of the same type and member was in force before.
///
/// To write one: derive, use VRN_STATEATTRIBUTE(lib, Class, TYPE), override compare() (order by every
/// field apply() uses, so equal attributes compare 0; compareFields() does it from a std::tie), apply()
/// (through vrn::gl() only), and, when the attribute goes with glEnable switches, getModeUsage() so
/// setAttributeAndModes() can set them too. Attributes of which GL keeps one per texture unit return true
/// from isTextureAttribute(); several of one type at once (lights) return distinct getMember() values.
class VRN_EXPORT StateAttribute : public Object
{
public:
    typedef GLenum GLMode;
    /// A mode's value in a StateSet: OFF or ON, plus the flags below.
    typedef unsigned int GLModeValue;
    /// The flags an attribute carries in a StateSet (OVERRIDE, PROTECTED).
    typedef unsigned int OverrideValue;

    /// OVERRIDE: a parent's value wins over its children's. PROTECTED: this value stands even under a
    /// parent's OVERRIDE. INHERIT: take the parent's value (setting it removes the entry).
    enum Values
    {
        OFF = 0x0,
        ON = 0x1,
        OVERRIDE = 0x2,
        PROTECTED = 0x4,
        INHERIT = 0x8
    };

    /// The numbers are fixed: callers name them by value (POINT is 11).
    enum Type
    {
        TEXTURE,
        POLYGONMODE,
        POLYGONOFFSET,
        MATERIAL,
        ALPHAFUNC,
        ANTIALIAS,
        COLORTABLE,
        CULLFACE,
        FOG,
        FRONTFACE,
        LIGHT,
        POINT,
        LINEWIDTH,
        LINESTIPPLE,
        POLYGONSTIPPLE,
        SHADEMODEL,
        TEXENV,
        TEXENVFILTER,
        TEXGEN,
        TEXMAT,
        LIGHTMODEL,
        BLENDFUNC,
        BLENDEQUATION,
        LOGICOP,
        STENCIL,
        COLORMASK,
        DEPTH,
        VIEWPORT,
        SCISSOR,
        BLENDCOLOR,
        MULTISAMPLE,
        CLIPPLANE,
        COLORMATRIX,
        VERTEXPROGRAM,
        FRAGMENTPROGRAM,
        POINTSPRITE,
        PROGRAM,
        CLAMPCOLOR,
        HINT
    };

    typedef std::pair<Type, unsigned int> TypeMemberPair;

    /// Receives the glEnable switches an attribute goes with (see getModeUsage()).
    struct ModeUsage
    {
        virtual ~ModeUsage() = default;
        virtual void usesMode(GLMode mode) = 0;
        virtual void usesTextureMode(GLMode mode) = 0;
    };

    StateAttribute() = default;
    StateAttribute(const StateAttribute& sa, const CopyOp& copyop = CopyOp()) : Object(sa, copyop) {}

    virtual Type getType() const = 0;
    /// Tells attributes of one type apart when GL holds several at once (light 0, light 1, ...).
    virtual unsigned int getMember() const { return 0; }
    TypeMemberPair getTypeMemberPair() const { return TypeMemberPair(getType(), getMember()); }

    /// True when GL keeps this attribute per texture unit; State then makes the unit active first.
    virtual bool isTextureAttribute() const { return false; }

    /// Reports the modes this attribute needs switched on; false when it needs none.
    virtual bool getModeUsage(ModeUsage&) const { return false; }

    /// Negative, zero or positive as this attribute orders before, equal to or after rhs. Attributes of
    /// different classes order by class name.
    virtual int compare(const StateAttribute& rhs) const = 0;

    bool operator<(const StateAttribute& rhs) const { return compare(rhs) < 0; }
    bool operator==(const StateAttribute& rhs) const { return compare(rhs) == 0; }
    bool operator!=(const StateAttribute& rhs) const { return compare(rhs) != 0; }

    /// Issues the GL calls that put this attribute in force. The active texture unit is already set
    /// for texture attributes.
    virtual void apply(State&) const {}

    /// Creates GL objects ahead of the first apply (textures, programs); nothing by default.
    virtual void compileGLObjects(State&) const {}

    /// Hook for program attributes: State calls it, right after this attribute became (or stayed) the
    /// program in force, for each uniform in force that the program has not yet seen at its present
    /// value. A program looks up the uniform's location by name and calls Uniform::apply(location).
    virtual void applyUniform(State&, const Uniform&) const {}

protected:
    ~StateAttribute() override = default;

    /// Start of compare(): 0 for the same object, the class-name order when the kinds differ (both with
    /// decided set), else decided is cleared and the caller compares fields.
    int compareKind(const StateAttribute& rhs, bool& decided) const
    {
        decided = true;
        if (this == &rhs) return 0;
        if (!isSameKindAs(&rhs) || !rhs.isSameKindAs(this))
        {
            int c = std::strcmp(className(), rhs.className());
            if (c == 0) c = std::strcmp(libraryName(), rhs.libraryName());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        decided = false;
        return 0;
    }

    template <class T> static int compareValue(const T& a, const T& b)
    {
        if (a < b) return -1;
        if (b < a) return 1;
        return 0;
    }

    /// The whole of a field-by-field compare(): compareKind() first, then the order of the tuples
    /// that fields() makes of the two sides (a std::tie of the members apply() uses, most
    /// significant first), so the field list is written once:
    ///   return compareFields<BlendFunc>(rhs, [](const BlendFunc& b) { return std::tie(b._source, ...); });
    template <class Attribute, class Fields> int compareFields(const StateAttribute& rhs, Fields fields) const
    {
        bool decided = false;
        const int kind = compareKind(rhs, decided);
        if (decided) return kind;
        return compareValue(fields(static_cast<const Attribute&>(*this)),
                            fields(static_cast<const Attribute&>(rhs)));
    }
};

} // namespace vrn
