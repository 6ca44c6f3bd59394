#pragma once

#include <vrn/Node.h>
#include <vrnDB/Export.h>
#include <vrnDB/Options.h>

#include <string>

namespace vrnDB
{

/// Writes a node graph to a file with the format registered for its extension. The file appears
/// complete or not at all: formats write to a temporary beside it and rename. Returns false after
/// a message at WARN ("vrnDB::writeNodeFile(): <file>: <what>") when no format handles the
/// extension or the write fails; warnings (objects no format can store) also go out at WARN.
VRNDB_EXPORT bool writeNodeFile(const vrn::Node& node, const std::string& fileName,
                                const Options* options = nullptr);

} // namespace vrnDB
