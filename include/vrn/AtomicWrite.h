#pragma once

#include <vrn/Export.h>

#include <functional>
#include <string>

namespace vrn
{

/// Writes a file so that readers only ever see the old contents or the whole new ones.
///
/// writer(tempPath) writes the whole file to tempPath and returns true on success. tempPath is a
/// new, empty, unique file in the target's folder whose name ends with the target's own extension,
/// so writers that choose a format by extension still work. After writer returns true the
/// temporary is flushed to disk, given the old file's permissions (a new file keeps the usual
/// umask mode) and renamed over the target; side files the writer left beside it (tempPath plus a
/// suffix, such as ".aux.xml") are renamed along to the target's name plus the same suffix.
///
/// A symbolic link is written through: its final target is replaced, the link stays. A target
/// that is a character device, a FIFO or a socket (`/dev/stdout`, `/dev/null`, a pipe), or a
/// standard stream reached through `/dev/fd` or `/proc`, is handed to writer directly.
///
/// False when writer returns false or the temporary cannot be created, flushed or renamed; the
/// temporary and its side files are then removed and the old file is left untouched. The reason
/// goes to *error when given, otherwise to the notification stream at WARN.
VRN_EXPORT bool writeFileAtomically(const std::string& path,
                                    const std::function<bool(const std::string& tempPath)>& writer,
                                    std::string* error = nullptr);

} // namespace vrn
