// Writes the seed corpus and the dictionary for the native scene reader's fuzz target:
//
//   MakeNativeSeeds <corpus-folder> <dictionary-file>
//
// One small scene per class that has a serializer (each class placed where a scene holds it: a
// node under the root, an array or primitive set in a geometry, an attribute in a state set, an
// image in a texture, and so on), so that every class's reader and every array kind runs from the
// first execution (the hand-written seeds beside them cover sharing and nesting); and a dictionary of the
// format's magic, chunk tags and class names as they appear in a file. Classes are taken from the registry,
// so a class added to the format gets its seed and its dictionary entry when this runs again.

#include <vrnDB/Registry.h>
#include <vrnDB/WriteFile.h>

#include <vrn/Array.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/Image.h>
#include <vrn/LOD.h>
#include <vrn/Node.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/Program.h>
#include <vrn/Shader.h>
#include <vrn/StateAttribute.h>
#include <vrn/StateSet.h>
#include <vrn/Switch.h>
#include <vrn/Texture2D.h>
#include <vrn/Uniform.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// A geometry with a triangle to hang arrays and primitive sets on.
vrn::Geometry* makeTriangle()
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vertices->push_back(vrn::Vec3f(0, 0, 0));
    vertices->push_back(vrn::Vec3f(1, 0, 0));
    vertices->push_back(vrn::Vec3f(0, 1, 0));
    vrn::Geometry* geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
    return geometry;
}

vrn::Geode* inGeode(vrn::Drawable* drawable)
{
    vrn::Geode* geode = new vrn::Geode;
    geode->addDrawable(drawable);
    return geode;
}

// Arrays come out of create() empty; a few elements of varied bytes give the reader values to read.
void fill(vrn::Array& array)
{
    array.resizeArray(3);
    unsigned char* bytes = static_cast<unsigned char*>(const_cast<GLvoid*>(array.getDataPointer()));
    for (unsigned int i = 0; bytes && i < array.getTotalDataSize(); ++i)
        bytes[i] = static_cast<unsigned char>(i % 5 == 4 ? 0 : 0x3f - i);
}

// The object placed in a small scene of its own; null when the class has no place in one.
vrn::ref_ptr<vrn::Node> placeInScene(vrn::Object* object)
{
    if (vrn::Node* node = dynamic_cast<vrn::Node*>(object))
    {
        if (vrn::PagedLOD* paged = dynamic_cast<vrn::PagedLOD*>(node))
        {
            paged->addChild(new vrn::Node, 0.0f, 100.0f);
            paged->setFileName(1, "tile.vrns");
            paged->setRange(1, 100.0f, 1000.0f);
        }
        else if (vrn::LOD* lod = dynamic_cast<vrn::LOD*>(node))
            lod->addChild(new vrn::Node, 0.0f, 100.0f);
        else if (vrn::Switch* sw = dynamic_cast<vrn::Switch*>(node))
            sw->addChild(new vrn::Node, false);
        else if (vrn::Geode* geode = dynamic_cast<vrn::Geode*>(node))
            geode->addDrawable(makeTriangle());
        else if (vrn::Group* group = dynamic_cast<vrn::Group*>(node))
            group->addChild(new vrn::Node);
        node->setName("seed");
        vrn::ref_ptr<vrn::Group> root = new vrn::Group;
        root->addChild(node);
        return root;
    }
    if (vrn::Geometry* geometry = dynamic_cast<vrn::Geometry*>(object))
    {
        vrn::ref_ptr<vrn::Geometry> triangle = makeTriangle();
        geometry->setVertexArray(triangle->getVertexArray());
        geometry->addPrimitiveSet(triangle->getPrimitiveSet(0));
        return inGeode(geometry);
    }
    if (vrn::Drawable* drawable = dynamic_cast<vrn::Drawable*>(object)) return inGeode(drawable);
    if (vrn::Array* array = dynamic_cast<vrn::Array*>(object))
    {
        fill(*array);
        vrn::Geometry* geometry = makeTriangle();
        geometry->setTexCoordArray(0, array);
        return inGeode(geometry);
    }
    if (vrn::PrimitiveSet* primitives = dynamic_cast<vrn::PrimitiveSet*>(object))
    {
        if (vrn::DrawElementsUShort* e = dynamic_cast<vrn::DrawElementsUShort*>(primitives))
            e->assign({0, 1, 2});
        else if (vrn::DrawElementsUInt* e = dynamic_cast<vrn::DrawElementsUInt*>(primitives))
            e->assign({0, 1, 2});
        else if (vrn::DrawElementsUByte* e = dynamic_cast<vrn::DrawElementsUByte*>(primitives))
            e->assign({0, 1, 2});
        else if (vrn::DrawArrayLengths* l = dynamic_cast<vrn::DrawArrayLengths*>(primitives))
            l->push_back(3);
        vrn::Geometry* geometry = makeTriangle();
        geometry->addPrimitiveSet(primitives);
        return inGeode(geometry);
    }
    vrn::ref_ptr<vrn::Node> holder = new vrn::Node;
    vrn::StateSet* state = holder->getOrCreateStateSet();
    if (vrn::StateSet* stateSet = dynamic_cast<vrn::StateSet*>(object))
    {
        stateSet->setMode(GL_BLEND, vrn::StateAttribute::ON);
        holder->setStateSet(stateSet);
    }
    else if (vrn::StateAttribute* attribute = dynamic_cast<vrn::StateAttribute*>(object))
    {
        if (attribute->isTextureAttribute())
            state->setTextureAttributeAndModes(0, attribute);
        else
            state->setAttributeAndModes(attribute);
    }
    else if (vrn::Image* image = dynamic_cast<vrn::Image*>(object))
    {
        image->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        vrn::ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D;
        texture->setImage(image);
        state->setTextureAttributeAndModes(0, texture.get());
    }
    else if (vrn::Shader* shader = dynamic_cast<vrn::Shader*>(object))
    {
        vrn::ref_ptr<vrn::Program> program = new vrn::Program;
        program->addShader(shader);
        state->setAttributeAndModes(program.get());
    }
    else if (vrn::Uniform* uniform = dynamic_cast<vrn::Uniform*>(object))
    {
        uniform->setName("seed"); // a state set keeps only named uniforms
        state->addUniform(uniform);
    }
    else if (vrn::EllipsoidModel* ellipsoid = dynamic_cast<vrn::EllipsoidModel*>(object))
    {
        vrn::ref_ptr<vrn::CoordinateSystemNode> csn = new vrn::CoordinateSystemNode;
        csn->setEllipsoidModel(ellipsoid);
        return csn;
    }
    else
        return nullptr;
    return holder;
}

// A dictionary entry in libFuzzer's syntax: printable bytes as they are, the rest as \xNN.
std::string entry(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes)
    {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out += char(c);
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string lengthPrefixed(const std::string& text)
{
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[std::size_t(i)] = char((n >> (8 * i)) & 0xff);
    return bytes + text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "Usage: MakeNativeSeeds <corpus-folder> <dictionary-file>\n");
        return 2;
    }
    const std::string folder = argv[1];
    vrnDB::Registry* registry = vrnDB::Registry::instance();

    std::ofstream dictionary(argv[2]);
    dictionary << "# Native scene format: magic, chunk tags and the class names the reader knows, as\n"
                  "# they appear in a file (a little-endian u32 byte count, then the bytes).\n"
                  "# Written by MakeNativeSeeds; run it again when classes are added.\n";
    dictionary << "magic=" << entry(std::string("\x89VRNS\r\n\x1a\x01\0\0\0", 12)) << "\n";
    for (const char* tag : {"OBJ ", "REF ", "NULL", "UNKN"})
        dictionary << "tag_" << std::string(tag, 3 + (tag[3] != ' ')) << "=" << entry(tag) << "\n";

    int written = 0, failed = 0;
    for (const std::string& name : registry->getSerializerNames())
    {
        std::string key = name;
        for (char& c : key)
            if (c == ':') c = '_';
        dictionary << "class_" << key << "=" << entry(lengthPrefixed(name)) << "\n";

        vrn::ref_ptr<vrn::Object> object = registry->getSerializer(name)->create();
        vrn::ref_ptr<vrn::Node> scene = object ? placeInScene(object.get()) : nullptr;
        if (!scene)
        {
            // An abstract base: its fields come with every subclass.
            std::printf("MakeNativeSeeds: no seed of its own for %s\n", name.c_str());
            continue;
        }
        std::string file = folder + "/" + key + ".vrns";
        if (vrnDB::writeNodeFile(*scene, file))
            ++written;
        else
        {
            ++failed;
            std::fprintf(stderr, "MakeNativeSeeds: cannot write a seed for %s\n", name.c_str());
        }
    }
    std::printf("MakeNativeSeeds: %d seeds in %s, dictionary %s\n", written, folder.c_str(), argv[2]);
    return failed == 0 && dictionary ? 0 : 1;
}
