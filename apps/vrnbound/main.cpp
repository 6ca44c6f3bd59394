// vrnbound: builds a small scene graph and prints the bounds the nodes compute for it.

#include <vrn/Array.h>
#include <vrn/ComputeBoundsVisitor.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/Switch.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Parses the command line, builds one cube and hangs it under the root three times (plain,
// transformed and switched off), then prints the root's bounding sphere and the box a visitor
// gathers. The arguments are read in full before the scene is built, and the finished bounds are
// tested for overflow before either line is printed, so a failed run leaves stdout empty. The
// nodes are reference counted, and main's ref_ptrs hold them while the graph is put together.
const char* const usage =
    "Usage: vrnbound [--offset X Y Z] [--scale S] [--help]\n"
    "\n"
    "Builds a scene graph and prints the bounding sphere the nodes compute for it, and the\n"
    "bounding box a bounds visitor collects from its drawables:\n"
    "\n"
    "  root (Group)\n"
    "    box        a unit cube from (-1,-1,-1) to (1,1,1)\n"
    "    moved      (MatrixTransform: scale S, then translate by X Y Z) -> the same cube\n"
    "    hidden     (Switch, child off) -> the cube far away; off children add nothing\n"
    "\n"
    "Options:\n"
    "  --offset X Y Z   where the moved cube goes (default 10 0 0)\n"
    "  --scale S        how much the moved cube is scaled, S > 0 (default 1)\n"
    "  --help           print this text and exit\n"
    "\n"
    "Exit status: 0 on success, 2 for bad arguments (including an offset or scale that puts the\n"
    "bounds beyond the range of a float).\n";

// Succeeds only when strtod consumes the whole text and the result is finite, so "", "3x", "inf"
// and "1e999" all fail. value is overwritten even on failure, so a caller has to stop on false.
bool parseNumber(const char* text, double& value)
{
    // strtod reports a range error through errno but does not reset it on success; a stale error
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Returns a bare pointer that no ref_ptr holds yet, so the caller must take it into one at once.
vrn::Geode* makeCube()
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    // Bits 0, 1 and 2 of i pick the sign of x, y and z: i = 5 (binary 101) gives (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        vertices->push_back(vrn::Vec3f(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_POINTS, 0, 8));
    vrn::Geode* geode = new vrn::Geode;
    geode->setName("box");
    geode->addDrawable(geometry.get());
    return geode;
}

} // namespace

int main(int argc, char** argv)
{
    vrn::Vec3d offset(10.0, 0.0, 0.0);
    double scale = 1.0;

    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--offset")
        {
            // The count is tested first and || stops there, so argv is not read past its end: with
            // i = 1, argc must be at least 5.
            if (i + 3 >= argc || !parseNumber(argv[i + 1], offset.x()) ||
                !parseNumber(argv[i + 2], offset.y()) || !parseNumber(argv[i + 3], offset.z()))
            {
                std::fprintf(stderr, "vrnbound: --offset needs three finite numbers\n");
                return 2;
            }
            i += 3;
        }
        else if (arg == "--scale")
        {
            if (i + 1 >= argc || !parseNumber(argv[i + 1], scale) || scale <= 0.0)
            {
                std::fprintf(stderr, "vrnbound: --scale needs a finite number above 0\n");
                return 2;
            }
            i += 1;
        }
        else
        {
            std::fprintf(stderr, "vrnbound: unknown argument '%s' (try --help)\n", arg.c_str());
            return 2;
        }
    }

    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    root->setName("root");
    vrn::ref_ptr<vrn::Geode> cube = makeCube();
    root->addChild(cube.get());

    // The scale applies before the move: scale 2 with the default offset spans x from 8 to 12. In
    // the other order the offset would be scaled too, and the cube would centre on x = 20.
    vrn::ref_ptr<vrn::MatrixTransform> moved =
        new vrn::MatrixTransform(vrn::Matrixd::scale(scale, scale, scale) * vrn::Matrixd::translate(offset));
    moved->setName("moved");
    moved->addChild(cube.get());
    root->addChild(moved.get());

    vrn::ref_ptr<vrn::Switch> hidden = new vrn::Switch;
    hidden->setName("hidden");
    vrn::ref_ptr<vrn::MatrixTransform> far =
        new vrn::MatrixTransform(vrn::Matrixd::translate(1000.0, 0.0, 0.0));
    far->addChild(cube.get());
    hidden->addChild(far.get(), false);
    root->addChild(hidden.get());

    const vrn::BoundingSphere& bs = root->getBound();
    // Visiting all children would take in the cube under the switch and stretch xMax to 1001.
    vrn::ComputeBoundsVisitor cbv(vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    root->accept(cbv);
    const vrn::BoundingBox& bb = cbv.getBoundingBox();

    // The bounds are single precision: a finite argument can still carry them past the largest float.
    const float values[] = {bs.center().x(), bs.center().y(), bs.center().z(), bs.radius(), bb.xMin(),
                            bb.yMin(),       bb.zMin(),       bb.xMax(),       bb.yMax(),   bb.zMax()};
    for (float value : values)
        if (!std::isfinite(value))
        {
            std::fprintf(stderr, "vrnbound: --offset and --scale put the bounds beyond the range of a float "
                                 "(about 3.4e38)\n");
            return 2;
        }

    std::printf("bounding sphere: centre (%g, %g, %g) radius %g\n", bs.center().x(), bs.center().y(),
                bs.center().z(), bs.radius());
    std::printf("bounding box:    (%g, %g, %g) to (%g, %g, %g)\n", bb.xMin(), bb.yMin(), bb.zMin(), bb.xMax(),
                bb.yMax(), bb.zMax());
    return 0;
}
