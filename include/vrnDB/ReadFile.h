#pragma once

#include <vrn/Node.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/Export.h>
#include <vrnDB/Options.h>

#include <string>

namespace vrnDB
{

/// Loads a node from a file with the format registered for its extension. The name is looked up
/// with findDataFile() (as given, then the options' database paths, then the data path list);
/// without options the registry's default options apply. Returns null after a message at WARN
/// ("vrnDB::readNodeFile(): <file>: <what>") when the file is missing, has no format, or cannot be
/// read. Warnings from a successful read go out at WARN with the same prefix. When reason is given,
/// a failure also leaves "<file>: <what>" there.
VRNDB_EXPORT vrn::ref_ptr<vrn::Node> readNodeFile(const std::string& fileName, const Options* options = nullptr,
                                                  std::string* reason = nullptr);

} // namespace vrnDB
