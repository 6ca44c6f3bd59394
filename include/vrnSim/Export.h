#pragma once

#include <vrn/Object.h>

/// Marks a plain function or class for export from the shared library, whatever visibility the
/// build defaults to.
#define VRNSIM_EXPORT __attribute__((visibility("default")))

// The object protocol of the node kit, written once.
//
// Every class of vrnSim that derives from vrn::Object answers className() with its own name as a
// string constant, libraryName() with "vrnSim", makes empty instances (cloneType) and copies
// (clone, through the copy constructor taking a vrn::CopyOp), and recognises its own kind by a
// run-time type test (isSameKindAs: true for this class and classes derived from it). Put one of
// the macros below in the public section of the class instead of writing these by hand; they need
// a default constructor and, except the fresh-clone forms, a constructor
// `Name(const Name&, const vrn::CopyOp& = vrn::CopyOp())`.
//
//   VRNSIM_OBJECT(Name)              the standard form; nearly every class uses it.
//   VRNSIM_ABSTRACT_OBJECT(Name)     an abstract base (e.g. Sector): names and the kind test, with
//                                    cloneType and clone left pure.
//   VRNSIM_OBJECT_FRESH_CLONE(Name)  clone ignores its source and policy and returns a new
//                                    default-constructed instance (ImpostorSprite): what it holds
//                                    is per-frame, per-context cache that must not be shared.
//   VRNSIM_OBJECT_FRESH_CLONE_CORE_LIBRARY(Name)
//                                    as above but without libraryName, so the class keeps the
//                                    answer of its core base (LightPointDrawable,
//                                    LightPointSpriteDrawable).
//   VRNSIM_NODE(Name, Kind)          VRNSIM_OBJECT plus the node entry `accept`, for node classes.
//                                    Kind is the core node kind the visitor sees, without the
//                                    namespace: Node, Group, Transform, LOD or Geode.
//   VRNSIM_NODE_ACCEPT(Kind)         the node entry alone.
//   VRNSIM_VISITOR(Name)             the names of a visitor class (not an Object), which carry
//                                    their double quotes inside the strings: "\"vrnSim\"" and
//                                    "\"Name\"" (InsertImpostorsVisitor).
//
// The node entry: the visitor enters the node only when its traversal mask shares a bit with the
// node mask ORed with the visitor's node-mask override, so an override can reach nodes whose own
// mask is zero. Entering pushes the node onto the visitor's node path, calls the visitor's apply()
// for the core kind, and pops the node again; the node's own traverse() is reached from there.
// Headers using VRNSIM_NODE include <vrn/NodeVisitor.h> and the header of their core kind.
//
// Example:
//
//   class MultiSwitch : public vrn::Group
//   {
//   public:
//       MultiSwitch();
//       MultiSwitch(const MultiSwitch&, const vrn::CopyOp& = vrn::CopyOp());
//       VRNSIM_NODE(MultiSwitch, Group)
//       void traverse(vrn::NodeVisitor& nv) override;
//   protected:
//       ~MultiSwitch() override;
//   };

#define VRNSIM_LIBRARY_NAME "vrnSim"

#define VRNSIM_OBJECT(Name) VRN_OBJECT(vrnSim, Name)

#define VRNSIM_OBJECT_KIND_AND_CLASS_NAME(Name)                                                              \
    bool isSameKindAs(const vrn::Object* obj) const override                                                 \
    {                                                                                                        \
        return dynamic_cast<const Name*>(obj) != nullptr;                                                    \
    }                                                                                                        \
    const char* className() const override                                                                   \
    {                                                                                                        \
        return #Name;                                                                                        \
    }

#define VRNSIM_ABSTRACT_OBJECT(Name)                                                                         \
    vrn::Object* cloneType() const override = 0;                                                             \
    vrn::Object* clone(const vrn::CopyOp& copyop) const override = 0;                                        \
    VRNSIM_OBJECT_KIND_AND_CLASS_NAME(Name)                                                                  \
    const char* libraryName() const override                                                                 \
    {                                                                                                        \
        return VRNSIM_LIBRARY_NAME;                                                                          \
    }

#define VRNSIM_OBJECT_FRESH_CLONE_CORE_LIBRARY(Name)                                                         \
    vrn::Object* cloneType() const override                                                                  \
    {                                                                                                        \
        return new Name();                                                                                   \
    }                                                                                                        \
    vrn::Object* clone(const vrn::CopyOp&) const override                                                    \
    {                                                                                                        \
        return new Name();                                                                                   \
    }                                                                                                        \
    VRNSIM_OBJECT_KIND_AND_CLASS_NAME(Name)

#define VRNSIM_OBJECT_FRESH_CLONE(Name)                                                                      \
    VRNSIM_OBJECT_FRESH_CLONE_CORE_LIBRARY(Name)                                                             \
    const char* libraryName() const override                                                                 \
    {                                                                                                        \
        return VRNSIM_LIBRARY_NAME;                                                                          \
    }

#define VRNSIM_NODE_ACCEPT(Kind)                                                                             \
    void accept(vrn::NodeVisitor& nv) override                                                               \
    {                                                                                                        \
        if ((nv.getTraversalMask() & (getNodeMask() | nv.getNodeMaskOverride())) == 0) return;               \
        nv.pushOntoNodePath(this);                                                                           \
        nv.apply(static_cast<vrn::Kind&>(*this));                                                            \
        nv.popFromNodePath();                                                                                \
    }

#define VRNSIM_NODE(Name, Kind)                                                                              \
    VRNSIM_OBJECT(Name)                                                                                      \
    VRNSIM_NODE_ACCEPT(Kind)

#define VRNSIM_VISITOR(Name)                                                                                 \
    const char* libraryName() const override                                                                 \
    {                                                                                                        \
        return "\"" VRNSIM_LIBRARY_NAME "\"";                                                                \
    }                                                                                                        \
    const char* className() const override                                                                   \
    {                                                                                                        \
        return "\"" #Name "\"";                                                                              \
    }
