// An outside program built against the installed package only: it puts a runway's lights and an
// articulated part into a scene, renders one frame headless when the machine has an EGL device,
// and checks what came back.
//   consumer --probe-gl            exits 0 when a headless GL context can be made, 1 otherwise
//   consumer --lights-in FILE N    exits 0 when the picture shows at least N separate bright spots
#include <vrn/Geode.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Group.h>
#include <vrn/ImageIO.h>
#include <vrn/Version.h>
#include <vrnSim/BlinkSequence.h>
#include <vrnSim/DOFTransform.h>
#include <vrnSim/LightPointNode.h>
#include <vrnSim/Sector.h>
#include <vrnSim/Version.h>
#include <vrnUtil/SceneView.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

bool bright(const vrn::Image& image, int x, int y)
{
    const vrn::Vec4f c = image.getColor(x, y);
    return c.r() > 0.6f && c.g() > 0.6f && c.b() > 0.5f;
}

// Bright spots, counted as 4-connected groups of bright pixels.
int countSpots(const vrn::Image& image)
{
    const int w = image.s(), h = image.t();
    std::vector<char> seen(std::size_t(w) * std::size_t(h), 0);
    std::vector<std::pair<int, int>> stack;
    int spots = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            if (seen[std::size_t(y) * w + x] || !bright(image, x, y)) continue;
            ++spots;
            stack.assign(1, {x, y});
            seen[std::size_t(y) * w + x] = 1;
            while (!stack.empty())
            {
                const std::pair<int, int> p = stack.back();
                stack.pop_back();
                const int next[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (const auto& d : next)
                {
                    const int nx = p.first + d[0], ny = p.second + d[1];
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    char& mark = seen[std::size_t(ny) * w + nx];
                    if (mark || !bright(image, nx, ny)) continue;
                    mark = 1;
                    stack.push_back({nx, ny});
                }
            }
        }
    return spots;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe-gl") == 0)
    {
        std::string error;
        vrn::ref_ptr<vrn::GraphicsContext> context = vrn::GraphicsContext::createHeadless(8, 8, &error);
        if (context && context->valid()) return 0;
        std::printf("%s\n", error.c_str());
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--lights-in") == 0)
    {
        vrn::ref_ptr<vrn::Image> picture = vrn::readPNG(argv[2]);
        if (!picture) return 1;
        const int spots = countSpots(*picture), wanted = std::atoi(argv[3]);
        std::printf("%s: %d bright spots, %d wanted\n", argv[2], spots, wanted);
        return spots >= wanted ? 0 : 1;
    }

    std::printf("%s %s\n", vrnSimGetLibraryName(), vrnSimGetVersion());
    if (std::strcmp(vrnSimGetVersion(), vrnGetVersion()) != 0) return 1;

    vrn::ref_ptr<vrn::Group> root = new vrn::Group;

    // Twenty white edge lights seen only from the approach side, and a red beacon blinking at 1 Hz.
    vrn::ref_ptr<vrnSim::LightPointNode> runway = new vrnSim::LightPointNode;
    vrn::ref_ptr<vrnSim::AzimSector> approach = new vrnSim::AzimSector(-1.0f, 1.0f, 0.2f);
    for (int i = 0; i < 20; ++i)
        runway->addLightPoint(
            vrnSim::LightPoint(true, vrn::Vec3f(i % 2 ? 15.0f : -15.0f, 20.0f * (i / 2), 0.0f),
                               vrn::Vec4f(1.0f, 1.0f, 0.9f, 1.0f), 1.0f, 0.5f, approach.get()));
    vrn::ref_ptr<vrnSim::BlinkSequence> blink = new vrnSim::BlinkSequence;
    blink->addPulse(0.5, vrn::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
    blink->addPulse(0.5, vrn::Vec4f(0.0f, 0.0f, 0.0f, 0.0f));
    runway->addLightPoint(vrnSim::LightPoint(true, vrn::Vec3f(0.0f, 200.0f, 30.0f),
                                             vrn::Vec4f(1.0f, 1.0f, 1.0f, 1.0f), 1.0f, 2.0f, nullptr,
                                             blink.get()));
    root->addChild(runway.get());

    // A part that turns about its Z axis as the simulation time goes on.
    vrn::ref_ptr<vrnSim::DOFTransform> mast = new vrnSim::DOFTransform;
    mast->setIncrementHPR(vrn::Vec3f(1.0f, 0.0f, 0.0f));
    mast->setAnimationOn(true);
    mast->addChild(new vrn::Geode);
    root->addChild(mast.get());

    std::printf("lights: %u, bound radius %.1f\n", runway->getNumLightPoints(), root->getBound().radius());
    if (runway->getNumLightPoints() != 21 || !root->getBound().valid()) return 1;

    vrn::ref_ptr<vrn::GraphicsContext> context = vrn::GraphicsContext::createHeadless(160, 120);
    if (!context)
    {
        std::printf("no EGL device here: scene built, nothing rendered\n");
        return 0;
    }
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context.get());
    view->setSceneData(root.get());
    view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, -60, 10), vrn::Vec3d(0, 100, 0),
                                             vrn::Vec3d(0, 0, 1));
    view->getCamera()->setProjectionMatrixAsPerspective(45.0, 160.0 / 120.0, 1.0, 1000.0);
    view->frame(0.25);
    vrn::ref_ptr<vrn::Image> picture = view->readImage();
    if (!picture || picture->s() != 160 || picture->t() != 120) return 1;
    std::printf("rendered a %dx%d frame\n", picture->s(), picture->t());
    return 0;
}
