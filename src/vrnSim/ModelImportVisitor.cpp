/*
 * Turns two kinds of value list found on an imported scene's nodes into vrnSim objects. convert()
 * is the entry point: its traversal rewrites "extras" lists in place as shape attribute lists and
 * gathers light holders in _lights, then a second pass swaps each holder for a LightPointNode or
 * takes it out of its parents. Splitting the work this way leaves the child lists unchanged while
 * the visitor walks them.
 */
#include <vrnSim/LightPointNode.h>
#include <vrnSim/ModelImportVisitor.h>
#include <vrnSim/Sector.h>
#include <vrnSim/ShapeAttribute.h>

#include <vrn/Group.h>
#include <vrn/Notify.h>
#include <vrn/UserValueList.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vrnSim
{

namespace
{

const char* const kLightListName = "KHR_lights_punctual";
const char* const kExtrasListName = "extras";

// The cast gives null for absent user data as well as for another class, so callers test one
// pointer for a missing list and a wrong name alike.
const vrn::UserValueList* valuesNamed(const vrn::Node& node, const char* name)
{
    const vrn::UserValueList* values = dynamic_cast<const vrn::UserValueList*>(node.getUserData());
    return values && values->getName() == name ? values : nullptr;
}

} // namespace

ModelImportVisitor::ModelImportVisitor() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

void ModelImportVisitor::convertExtras(vrn::Node& node)
{
    const vrn::UserValueList* values = valuesNamed(node, kExtrasListName);
    if (!values) return;
    vrn::ref_ptr<ShapeAttributeList> attributes = new ShapeAttributeList();
    attributes->setName(kExtrasListName);
    for (const vrn::UserValueList::Value& value : values->getValues())
    {
        switch (value.type)
        {
        case vrn::UserValueList::NUMBER:
            attributes->push_back(ShapeAttribute(value.name.c_str(), value.number));
            break;
        case vrn::UserValueList::BOOLEAN:
            attributes->push_back(ShapeAttribute(value.name.c_str(), value.boolean ? 1 : 0));
            break;
        case vrn::UserValueList::STRING:
            attributes->push_back(ShapeAttribute(value.name.c_str(), value.text.c_str()));
            break;
        }
    }
    // Replacing the user data may free the list that values points to, so this waits until the
    // loop has finished reading it.
    node.setUserData(attributes.get());
    ++_numShapeAttributeLists;
}

void ModelImportVisitor::apply(vrn::Node& node)
{
    convertExtras(node);
    // Holders are only noted here; replacing one now would alter the child list its parent is
    // iterating.
    if (valuesNamed(node, kLightListName)) _lights.push_back(&node);
    traverse(node);
}

void ModelImportVisitor::apply(vrn::Group& group)
{
    convertExtras(group);
    traverse(group);
}

void ModelImportVisitor::convert(vrn::Node& root)
{
    _lights.clear();
    root.accept(*this);
    for (const vrn::ref_ptr<vrn::Node>& holder : _lights)
    {
        const vrn::UserValueList& values = *valuesNamed(*holder, kLightListName);
        const std::string type = values.getString("type");
        vrn::ref_ptr<LightPointNode> lights;
        if (type == "point" || type == "spot")
        {
            LightPoint light;
            light._position.set(0, 0, 0);
            light._color.set(float(values.getNumber("color.r", 1)), float(values.getNumber("color.g", 1)),
                             float(values.getNumber("color.b", 1)), 1.0f);
            // A _candelaPerIntensity of zero or less leaves intensities unscaled. With 100, an
            // intensity of 250 becomes 2.5, and a negative one becomes 0.
            const double scale = _candelaPerIntensity > 0.0 ? _candelaPerIntensity : 1.0;
            light._intensity = float(std::max(0.0, values.getNumber("intensity", 1)) / scale);
            light._radius = _lightRadius;
            if (type == "spot")
            {
                // Both cone angles are half angles in radians. Outer is held to 0..pi/2 and inner
                // to 0..outer, so the fade below cannot be negative.
                const double outer =
                    std::min(M_PI / 2, std::max(0.0, values.getNumber("spot.outerConeAngle", M_PI / 4)));
                const double inner =
                    std::min(outer, std::max(0.0, values.getNumber("spot.innerConeAngle", 0)));
                // The lobe takes full angles, hence the doubling, while the fade is the band
                // between the cones. Inner 0.2 and outer 0.5 give a lobe of 0.4 and a fade of 0.3.
                light._sector = new DirectionalSector(vrn::Vec3f(0, 0, -1), float(2 * inner),
                                                      float(2 * inner), 0.0f, float(outer - inner));
            }
            lights = new LightPointNode();
            lights->setName(holder->getName());
            lights->addLightPoint(light);
            // A missing, zero or infinite range leaves the node's own limit. The setter takes a
            // squared distance, so 10 is passed as 100.
            const double range = values.getNumber("range", 0);
            if (range > 0.0 && std::isfinite(range)) lights->setMaxVisibleDistance2(float(range * range));
            ++_numLightPointNodes;
        }
        else if (vrn::isNotifyEnabled(vrn::INFO))
            vrn::notify(vrn::INFO) << "vrnSim::ModelImportVisitor::convert(): the "
                                   << (type.empty() ? "untyped" : type) << " light \"" << holder->getName()
                                   << "\" is not a light point; removed." << std::endl;

        // The holder's parents change as it is replaced, so work on a copy of the list.
        const vrn::Node::ParentList parents = holder->getParents();
        // The holder outlives the loss of its last parent because _lights still refers to it. A
        // holder without parents, such as a bare root, stays as it is.
        for (vrn::Group* parent : parents)
        {
            if (lights)
                parent->replaceChild(holder.get(), lights.get());
            else
                parent->removeChild(holder.get());
        }
    }
    _lights.clear();
}

} // namespace vrnSim
