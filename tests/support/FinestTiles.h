#pragma once

// The finest tiles of a paged terrain database, read through the loader: the geometry the terrain
// kits cut, without a pager or a tile cache in between.

#include <vrn/Group.h>
#include <vrn/PagedLOD.h>
#include <vrnDB/ReadFile.h>

#include <gtest/gtest.h>

namespace vrnTest
{

/// Adds the finest tile of every branch under node to out. A tile's child 1 is its subtree of
/// finer tiles; a tile without one is of the finest level and has its geometry alone.
inline void addFinestTiles(vrn::Node& node, vrn::Group& out)
{
    if (vrn::PagedLOD* plod = dynamic_cast<vrn::PagedLOD*>(&node))
    {
        const unsigned int file = plod->getNumFileNames() > 1 ? 1 : 0;
        vrn::ref_ptr<vrn::Node> child =
            vrnDB::readNodeFile(plod->getDatabasePath() + plod->getFileName(file));
        ASSERT_TRUE(child.valid()) << plod->getFileName(file);
        if (file == 0)
            out.addChild(child.get());
        else
            addFinestTiles(*child, out);
        return;
    }
    if (vrn::Group* group = node.asGroup())
        for (unsigned int i = 0; i < group->getNumChildren(); ++i)
            addFinestTiles(*group->getChild(i), out);
}

} // namespace vrnTest
