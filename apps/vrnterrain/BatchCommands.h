#pragma once

// vrnterrain's batch forms of los and hat (queries from a CSV file or standard input, on all
// cores, in text, CSV or JSON Lines, sharded for array jobs) and its analysis commands
// (viewshed and profile).

namespace vrnterrain
{

/// True when the arguments ask for the batch form of los or hat (--input, --threads, --format,
/// --shard or --no-header among them).
bool isBatchInvocation(int argc, char** argv);

/// "vrnterrain los|hat FILE [numbers] [batch options]": the exit status.
int runBatch(int argc, char** argv);

/// "vrnterrain viewshed DEM X Y [options]": the exit status.
int runViewshed(int argc, char** argv);

/// "vrnterrain profile DEM X1 Y1 X2 Y2 [options]": the exit status.
int runProfile(int argc, char** argv);

/// The text --help prints for these commands.
extern const char* const analysisUsage;

} // namespace vrnterrain
