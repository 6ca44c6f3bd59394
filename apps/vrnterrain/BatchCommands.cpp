/*
 * Answers many line-of-sight or height queries against one scene and prints one line or block per
 * query on stdout. runBatch parses the arguments, loads the scene, then works in rounds: it reads
 * up to BLOCK queries into Pending records, converts their points to world coordinates, hands the
 * well-formed ones to TerrainBatch and lets Writer print the answers in reading order. Queries
 * come from a CSV stream or from numbers among the arguments, and Coordinates holds which
 * conversion applies. The exit status is 0 for a complete batch, 1 for failed input or output, 2
 * for bad usage and 3 when some query went unanswered.
 */
#include "BatchCommands.h"

#include "QueryCsv.h"
#include "TerrainCommands.h"

#include <vrnSim/TerrainBatch.h>

#include <Loomwork/Executor.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vrnterrain
{

namespace
{

// Radians in one degree: multiplying turns a query's degrees into the radians the ellipsoid
// conversions work in, and dividing turns their results back.
constexpr double DEGREES = 3.14159265358979323846 / 180.0;
// Queries read, answered and written per round: bounds the memory of a batch of any length.
constexpr std::size_t BLOCK = 65536;

enum class Format
{
    TEXT,
    CSV,
    JSONL
};

// Accepts text only if strtod consumes all of it and the result is finite: "12abc" stops at the a,
// an empty string consumes nothing, "nan" parses but is not finite, and "1e999" overflows. value
// is overwritten even when the result is false.
bool parseNumber(const char* text, double& value)
{
    // strtod sets errno on a range error but does not clear it on success, so a code left by an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Takes plain decimal digits, so signs, blanks and an empty string are refused before strtoul
// could accept them. Nine digits at most keeps the value at 999999999 or less, which fits even a
// 32-bit unsigned long. value keeps its old content on failure.
bool parseCount(const std::string& text, unsigned long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

// Twelve significant digits without trailing zeros: 2.50 prints as 2.5 and one third as
// 0.333333333333. The longest result, with sign and exponent, stays well inside the 32 characters.
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.12g", value);
    return text;
}

/// One query of the stream: its index among all queries, where it came from, and what it asks.
struct Pending
{
    std::size_t index;
    // Counted from 1 in the query file, blank lines and the header included; 0 for a query given
    // as arguments.
    std::size_t line;
    // In the order of the column names, x y z or lon lat h per point. A row that failed to parse
    // may leave these partly unset, so check error before reading them.
    double values[6];
    // Filled only when error is empty; the second point is used for segments alone.
    vrn::Vec3d world[2];
    // Non-empty marks a query that is reported in the output but not sent to the batch.
    std::string error;
};

/// Converts between the coordinates queries are given in and the world's.
struct Coordinates
{
    const vrn::EllipsoidModel* ellipsoid = nullptr; // set when given as longitude/latitude
    bool viaFlags = false;                          // command-line points follow --xyz/--lonlat

    // v holds longitude, latitude, height, while the ellipsoid wants latitude first and in
    // radians: 10, 45, 100 is passed on as 45 * DEGREES, 10 * DEGREES, 100. Without an ellipsoid
    // the three values already are world coordinates.
    vrn::Vec3d toWorld(const double* v) const
    {
        if (!ellipsoid) return vrn::Vec3d(v[0], v[1], v[2]);
        double x, y, z;
        ellipsoid->convertLatLongHeightToXYZ(v[1] * DEGREES, v[0] * DEGREES, v[2], x, y, z);
        return vrn::Vec3d(x, y, z);
    }
    vrn::Vec3d toPrinted(const vrn::Vec3d& world) const
    {
        // The namespace must be spelled out: a bare toPrinted would find this member first and
        // call itself without end. The outer function applies the choice made by
        // chooseCoordinates.
        if (viaFlags) return vrnterrain::toPrinted(world);
        if (!ellipsoid) return world;
        double lat, lon, h;
        ellipsoid->convertXYZToLatLongHeight(world.x(), world.y(), world.z(), lat, lon, h);
        return vrn::Vec3d(lon / DEGREES, lat / DEGREES, h);
    }
};

/// A bar on stderr when it is a terminal: the share of the input read and answered (when the input's
/// size is known) and the queries answered, redrawn at most once per percent or thousand queries.
class Progress
{
public:
    explicit Progress(bool shown) : _shown(shown) {}
    ~Progress()
    {
        if (_drawn) std::fputc('\n', stderr);
    }
    /// fraction: of the whole input, or below 0 when its size is unknown.
    void update(std::size_t done, double fraction)
    {
        // An unknown size becomes -1, which selects the plain counter below. The cap at 1 keeps
        // percent within 100, so the widths computed from it cannot turn negative.
        const int percent = fraction >= 0.0 ? int(std::min(1.0, fraction) * 100.0) : -1;
        // Batches below 1000 queries draw nothing. After that a redraw needs a new thousand or a
        // new percent, so calls from 2000 to 2999 within the same percent print once.
        if (!_shown || done < 1000 || (done / 1000 == _last && percent == _percent)) return;
        _last = done / 1000;
        _percent = percent;
        if (percent >= 0)
        {
            // At 37 percent, 37 * 40 / 100 gives 14 filled cells and 26 blanks; the precision in
            // the format cuts the 40 hash marks to that length.
            const int width = 40, filled = percent * width / 100;
            std::fprintf(stderr, "\r[%.*s%*s] %3d%% %zu queries", filled,
                         "########################################", width - filled, "", percent, done);
        }
        else
            std::fprintf(stderr, "\r%zu queries answered", done);
        std::fflush(stderr);
        _drawn = true;
    }

private:
    bool _shown;
    bool _drawn = false;
    std::size_t _last = 0;
    int _percent = -1;
};

// Formats answers in the chosen format, one fputs per query. It copies the column names but keeps
// a reference to the coordinates, which therefore have to outlive it.
class Writer
{
public:
    Writer(Format format, bool los, const std::vector<std::string>& names, const Coordinates& coordinates)
        : _format(format), _los(los), _names(names), _coordinates(coordinates)
    {
    }

    // Only CSV has a header. Its columns must stay in step with the ones write produces: the
    // index, the query's values, the answer columns for the command, then status and reason.
    void header() const
    {
        if (_format != Format::CSV) return;
        std::string line = "index";
        for (const std::string& name : _names)
            line += "," + name;
        line += _los ? ",answer,hits,first_hit" : ",height";
        line += ",status,reason\n";
        std::fputs(line.c_str(), stdout);
    }

    // los is null for height queries and for rows that failed to parse; height counts only when
    // status is OK and los is null. The whole record is built in one string before it is printed.
    void write(const Pending& q, vrnSim::QueryStatus status, const std::string& reason,
               const vrnSim::LineOfSightAnswer* los, double height) const
    {
        const char* statusText = vrnSim::toString(status);
        const bool ok = status == vrnSim::QueryStatus::OK;
        std::string answer, first;
        std::size_t hits = 0;
        // For a failed query answer and first stay empty, which the CSV branch prints as empty
        // cells.
        if (ok && los)
        {
            hits = los->intersections.size();
            answer = hits ? "blocked" : "clear";
            if (hits)
            {
                const vrn::Vec3d p = _coordinates.toPrinted(los->intersections.front());
                // Separated by spaces, so the three coordinates share one CSV cell without needing
                // quotes.
                first = number(p.x()) + " " + number(p.y()) + " " + number(p.z());
            }
        }
        std::string line;
        if (_format == Format::CSV)
        {
            line = std::to_string(q.index);
            // A row that did not parse gets empty cells in place of its values, which keeps the
            // number of columns constant. The hits cell below is likewise empty on failure, so a 0
            // there means a clear line and not a missing answer.
            for (unsigned int v = 0; v < _names.size(); ++v)
                line += "," + (q.error.empty() ? number(q.values[v]) : std::string());
            if (_los)
                line += "," + answer + "," + (ok ? std::to_string(hits) : std::string()) + "," + first;
            else
                line += "," + (ok ? number(height) : std::string());
            line += std::string(",") + statusText + "," + csvField(reason) + "\n";
        }
        else if (_format == Format::JSONL)
        {
            line = "{\"index\":" + std::to_string(q.index);
            // The value keys are left out for a row that did not parse, as its values may be
            // unset. Status and reason are present in every object.
            if (q.error.empty())
                for (unsigned int v = 0; v < _names.size(); ++v)
                    line += ",\"" + _names[v] + "\":" + number(q.values[v]);
            if (ok && los)
            {
                line += ",\"answer\":\"" + answer + "\",\"hits\":[";
                // Lists all hits as coordinate triples, while CSV gives only their count and the
                // first one. A clear line gives an empty list.
                for (std::size_t h = 0; h < hits; ++h)
                {
                    const vrn::Vec3d p = _coordinates.toPrinted(los->intersections[h]);
                    line += std::string(h ? "," : "") + "[" + number(p.x()) + "," + number(p.y()) + "," +
                            number(p.z()) + "]";
                }
                line += "]";
            }
            else if (ok)
                line += ",\"height\":" + number(height);
            line +=
                std::string(",\"status\":\"") + statusText + "\",\"reason\":" + jsonString(reason) + "}\n";
        }
        else if (_coordinates.viaFlags)
        {
            // Queries typed as numbers read the same whether or not a batch option was given: the
            // points as the plain command prints them and, for a segment, every hit on its own line.
            line = (_los ? "segment " : "point ") + std::to_string(q.index) + ": " + printed(q.world[0]);
            if (_los) line += " -> " + printed(q.world[1]);
            if (!ok)
                line += std::string(": ") + statusText + ": " + reason + "\n";
            else if (!los)
                line += ": height above terrain " + number(height) + "\n";
            else if (hits == 0)
                line += ": clear\n";
            else
            {
                line += ": " + std::to_string(hits) + " intersection" + (hits == 1 ? "" : "s") + "\n";
                for (const vrn::Vec3d& hit : los->intersections)
                    line += "  " + printed(hit) + "\n";
            }
        }
        else
        {
            line = (_los ? "segment " : "point ") + std::to_string(q.index) + ": ";
            if (q.error.empty())
            {
                // The fourth value starts the segment's second point, hence the arrow: 1 2 3 -> 4
                // 5 6.
                for (unsigned int v = 0; v < _names.size(); ++v)
                    line += (v == 0 ? "" : v == 3 ? " -> " : " ") + number(q.values[v]);
                line += ": ";
            }
            if (!ok)
                line += std::string(statusText) + ": " + reason;
            else if (los)
                line += hits ? "blocked, " + std::to_string(hits) + " intersection" + (hits == 1 ? "" : "s") +
                                   ", first at " + first
                             : "clear";
            else
                line += "height above terrain " + number(height);
            line += "\n";
        }
        std::fputs(line.c_str(), stdout);
    }

private:
    std::string printed(const vrn::Vec3d& world) const
    {
        const vrn::Vec3d p = _coordinates.toPrinted(world);
        return number(p.x()) + " " + number(p.y()) + " " + number(p.z());
    }

    Format _format;
    bool _los;
    std::vector<std::string> _names;
    const Coordinates& _coordinates;
};

// Any one of these selects the batch form. runBatch parses the same names itself, so a new option
// has to be added in both places.
const char* const batchOptions[] = {"--input", "--threads", "--format", "--shard", "--no-header"};

} // namespace

// Starts after the program and command names and compares whole arguments, so "--input=file" does
// not match.
bool isBatchInvocation(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i)
        for (const char* option : batchOptions)
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

// Needs argv[1] to be present. Any command other than "los" is treated as a height query with 3
// values. The first argument that is no option is the scene and later ones must be numbers, so
// coordinate flags have to be removed by parseCoordinateFlags beforehand.
int runBatch(int argc, char** argv)
{
    const std::string command = argv[1];
    const bool los = command == "los";
    const unsigned int perQuery = los ? 6 : 3;
    std::string input, scenePath;
    bool header = true;
    // hardware_concurrency may return 0 when the count is unknown; the minimum of 1 keeps threads
    // - 1 below from wrapping around.
    unsigned long threads = std::max(1u, std::thread::hardware_concurrency());
    unsigned long shardIndex = 0, shardCount = 1;
    Format format = Format::TEXT;
    std::vector<double> numbers;

    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--no-header")
            header = false;
        else if (arg == "--input" || arg == "--threads" || arg == "--format" || arg == "--shard")
        {
            if (!hasValue)
            {
                std::fprintf(stderr, "vrnterrain: %s needs a value (try --help)\n", arg.c_str());
                return 2;
            }
            const std::string value = argv[++i];
            if (arg == "--input")
                input = value;
            else if (arg == "--threads")
            {
                if (!parseCount(value, threads) || threads == 0)
                {
                    std::fprintf(stderr, "vrnterrain: --threads takes a count of 1 or more, not '%s'\n",
                                 value.c_str());
                    return 2;
                }
            }
            else if (arg == "--format")
            {
                if (value == "text")
                    format = Format::TEXT;
                else if (value == "csv")
                    format = Format::CSV;
                else if (value == "jsonl")
                    format = Format::JSONL;
                else
                {
                    std::fprintf(stderr, "vrnterrain: --format takes text, csv or jsonl, not '%s'\n",
                                 value.c_str());
                    return 2;
                }
            }
            else
            {
                const std::size_t slash = value.find('/');
                // The tests run left to right, so the index is compared only once both counts have
                // parsed. "1/3" passes, while "3/3", "/3" and "3" are refused.
                if (slash == std::string::npos || !parseCount(value.substr(0, slash), shardIndex) ||
                    !parseCount(value.substr(slash + 1), shardCount) || shardCount == 0 ||
                    shardIndex >= shardCount)
                {
                    std::fprintf(stderr, "vrnterrain: --shard takes I/N with 0 <= I < N, not '%s'\n",
                                 value.c_str());
                    return 2;
                }
            }
        }
        else if (scenePath.empty())
            scenePath = arg;
        else
        {
            double value;
            if (!parseNumber(argv[i], value))
            {
                std::fprintf(stderr, "vrnterrain: '%s' is not a number (try --help)\n", argv[i]);
                return 2;
            }
            numbers.push_back(value);
        }
    }
    if (scenePath.empty())
    {
        std::fprintf(stderr, "vrnterrain: %s needs a scene file (try --help)\n", command.c_str());
        return 2;
    }
    // The two empty() results are equal when both sources or neither were given, and both cases
    // are refused. The remainder test wants whole queries: los accepts 12 numbers as two segments
    // but not 9.
    if (input.empty() == numbers.empty() || numbers.size() % perQuery != 0)
    {
        std::fprintf(stderr, "vrnterrain: %s takes either --input or %u numbers per query (try --help)\n",
                     command.c_str(), perQuery);
        return 2;
    }

    std::ifstream file;
    std::istream* in = nullptr;
    if (input == "-")
        in = &std::cin;
    else if (!input.empty())
    {
        // A folder opens as a stream but reads nothing: refuse it here as the unreadable file it is.
        std::error_code ec;
        if (!std::filesystem::is_directory(input, ec)) file.open(input);
        if (!file.is_open())
        {
            std::fprintf(stderr, "vrnterrain: cannot read the query file '%s'\n", input.c_str());
            return 1;
        }
        in = &file;
    }
    const std::string inputName = input == "-" ? "<stdin>" : input;

    vrn::ref_ptr<vrn::Node> scene = vrnDB::readNodeFile(scenePath);
    if (!scene)
    {
        std::fprintf(stderr, "vrnterrain: cannot read the scene file '%s'\n", scenePath.c_str());
        return 1;
    }
    scene->getBound();

    QueryCsv csv(perQuery);
    std::size_t lineNumber = 0;
    std::string line;
    Coordinates coordinates;
    if (in)
    {
        // Skips leading blank lines but counts them, so later messages give the true line number.
        // If the input ends first, line is left blank, which the header check below reports.
        while (std::getline(*in, line))
        {
            ++lineNumber;
            if (!QueryCsv::isBlank(line)) break;
        }
        std::string error;
        // Tested before the blank check, so that a read error is not reported as a missing header.
        if (in->bad())
        {
            std::fprintf(stderr, "vrnterrain: cannot read the query file '%s'\n", inputName.c_str());
            return 1;
        }
        if (QueryCsv::isBlank(line))
        {
            std::fprintf(stderr, "vrnterrain: %s: no header row\n", inputName.c_str());
            return 1;
        }
        if (!csv.parseHeader(line, error))
        {
            std::fprintf(stderr, "vrnterrain: %s:%zu: %s\n", inputName.c_str(), lineNumber, error.c_str());
            return 1;
        }
        if (csv.isGeographic())
        {
            // Only the root of the scene is examined; a coordinate system further down does not
            // make the world ellipsoidal here.
            const auto* csn = dynamic_cast<const vrn::CoordinateSystemNode*>(scene.get());
            coordinates.ellipsoid = csn ? csn->getEllipsoidModel() : nullptr;
            if (!coordinates.ellipsoid)
            {
                std::fprintf(stderr,
                             "vrnterrain: %s: longitude/latitude columns need a world on an ellipsoid; "
                             "this scene is flat (name the columns x, y, z)\n",
                             inputName.c_str());
                return 2;
            }
        }
    }
    else
    {
        // Has to run before the free functions toWorld and toPrinted are used, since it decides
        // what the numbers mean in this scene.
        if (!chooseCoordinates(scene.get())) return 2;
        coordinates.viaFlags = true;
        std::string names = los ? "x1,y1,z1,x2,y2,z2" : "x,y,z";
        std::string error;
        // Names exactly the columns that perQuery asks for, so the call succeeds and only supplies
        // the writer's column names.
        csv.parseHeader(names, error);
    }

    // The pool gets one thread less than requested, so --threads 1 gives it none. It is declared
    // before the batch that holds its address, and so is destroyed after it.
    Loomwork::ThreadPool pool(static_cast<unsigned>(threads - 1));
    vrnSim::TerrainBatch batch;
    batch.setExecutor(&pool);
    batch.setTraversalMask(vrnDB::TERRAIN_QUERY_MASK);
    // Built once the coordinates are settled and the header is parsed, because the column names
    // are copied here.
    Writer writer(format, los, csv.getColumnNames(), coordinates);
    if (header) writer.header();

    Progress progress(::isatty(2) == 1);
    bool incomplete = false;
    std::size_t nextIndex = 0, answered = 0, nextNumber = 0;
    std::vector<Pending> pending;
    std::vector<vrnSim::SegmentQuery> segments;
    std::vector<vrn::Vec3d> points;
    std::vector<vrnSim::LineOfSightAnswer> losAnswers;
    std::vector<vrnSim::HeightAboveTerrainAnswer> hatAnswers;
    double blockStart = 0.0;
    double inputBytes = -1.0;
    // Only a named file has a size to measure against. For standard input, an empty file or a
    // failed size query inputBytes stays -1 and progress shows a bare count.
    if (in == &file)
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(input, ec);
        if (!ec && size > 0) inputBytes = double(size);
    }
    // How far through the input a position is; below 0 when that cannot be told.
    auto through = [&](double position)
    { return inputBytes > 0.0 && position >= 0.0 ? position / inputBytes : -1.0; };
    // Measured in the unit of inputBytes: bytes for a file, numbers for arguments. tellg returns
    // -1 once the last getline has failed at the end of the file, which is taken as the whole
    // input being read.
    auto position = [&]() -> double
    {
        if (!in) return double(nextNumber);
        if (inputBytes <= 0.0) return -1.0;
        const std::streamoff at = file.tellg();
        return at < 0 ? inputBytes : double(at);
    };
    if (!in) inputBytes = double(numbers.size());

    // Ends only when a read finds nothing left. If the input holds exactly BLOCK queries, a second
    // round runs with empty lists and prints nothing.
    for (bool more = true; more;)
    {
        pending.clear();
        // Reads the next block of this shard's queries.
        while (pending.size() < BLOCK)
        {
            // A fresh record per query, so an error text cannot carry over from the previous row.
            Pending q;
            if (in)
            {
                if (!std::getline(*in, line))
                {
                    more = false;
                    break;
                }
                ++lineNumber;
                if (QueryCsv::isBlank(line)) continue;
                // The index counts every non-blank row, including malformed ones and those of
                // other shards, so all shards of an input number its queries alike.
                q.index = nextIndex++;
                // Shard 1 of 3 keeps the indices 1, 4, 7 and so on. Other shards' rows are dropped
                // before parsing, so a malformed row is reported only by the shard that owns it.
                if (q.index % shardCount != shardIndex) continue;
                q.line = lineNumber;
                std::string error;
                if (!csv.parseRow(line, q.values, error))
                {
                    // The row stays in the batch as a failed query and reading goes on; the
                    // message goes to stderr at once and into the output as the reason.
                    q.error = "line " + std::to_string(lineNumber) + ": " + error;
                    std::fprintf(stderr, "vrnterrain: %s:%zu: %s\n", inputName.c_str(), lineNumber,
                                 error.c_str());
                }
            }
            else
            {
                if (nextNumber >= numbers.size())
                {
                    more = false;
                    break;
                }
                q.index = nextIndex++;
                q.line = 0;
                for (unsigned int v = 0; v < perQuery; ++v)
                    q.values[v] = numbers[nextNumber + v];
                // Advanced before the shard test: skipping a query without moving on would read
                // the same numbers again under the next index.
                nextNumber += perQuery;
                if (q.index % shardCount != shardIndex) continue;
            }
            if (q.error.empty())
                for (unsigned int p = 0; p < perQuery / 3; ++p)
                {
                    // A latitude that toWorld refuses ends the run with status 2 and leaves the
                    // current block unanswered, whereas a bad CSV row costs only its own answer.
                    if (coordinates.viaFlags)
                    {
                        if (!toWorld(vrn::Vec3d(q.values[3 * p], q.values[3 * p + 1], q.values[3 * p + 2]),
                                     q.world[p]))
                            return 2;
                    }
                    else
                        q.world[p] = coordinates.toWorld(q.values + 3 * p);
                }
            pending.push_back(q);
        }

        segments.clear();
        points.clear();
        for (std::size_t k = 0; k < pending.size(); ++k)
        {
            // Failed rows are left out, so the answers are fewer than the pending queries by their
            // number; the output loop has to skip the same ones.
            if (!pending[k].error.empty()) continue;
            if (los)
                segments.push_back({pending[k].world[0], pending[k].world[1]});
            else
                points.push_back(pending[k].world[0]);
        }
        // Progress within the block moves the bar between where the block began and ended.
        const double blockEnd = position();
        // Set anew each round because it captures blockEnd, which lives for one round. Halfway
        // through a full second block, the count is 65536 + 32768 = 98304. A total of 0 counts as
        // finished, which avoids the division.
        batch.setProgressCallback(
            [&](std::size_t done, std::size_t total)
            {
                const double share = total ? double(done) / double(total) : 1.0;
                progress.update(answered + std::size_t(share * double(pending.size())),
                                through(blockStart + share * (blockEnd - blockStart)));
                return true;
            });
        if (los)
            batch.computeLineOfSight(scene.get(), segments, losAnswers);
        else
            batch.computeHeightAboveTerrain(scene.get(), points, hatAnswers);

        // Position in the answer list, which moves only for queries that were sent. With the
        // second of three rows malformed, the third one takes answer 1.
        std::size_t a = 0;
        for (std::size_t k = 0; k < pending.size(); ++k)
        {
            const Pending& q = pending[k];
            if (!q.error.empty())
            {
                incomplete = true;
                writer.write(q, vrnSim::QueryStatus::ERROR, q.error, nullptr, 0.0);
                continue;
            }
            const vrnSim::QueryStatus status = los ? losAnswers[a].status : hatAnswers[a].status;
            const std::string& reason = los ? losAnswers[a].reason : hatAnswers[a].reason;
            // A query the batch could not answer is printed with its status and does not stop the
            // run, but it turns the exit status into 3.
            if (status != vrnSim::QueryStatus::OK) incomplete = true;
            writer.write(q, status, reason, los ? &losAnswers[a] : nullptr, los ? 0.0 : hatAnswers[a].height);
            ++a;
        }
        answered += pending.size();
        blockStart = blockEnd;
        progress.update(answered, through(blockEnd));
        // Hands each block's answers on before the next is read. It also pushes buffered text out,
        // so that a failing write shows up in ferror below.
        std::fflush(stdout);
    }
    // The error mark of a stream stays set, so one check after the loop covers the writes of all
    // rounds. It takes precedence over status 3.
    if (std::ferror(stdout))
    {
        std::fprintf(stderr, "vrnterrain: cannot write the answers\n");
        return 1;
    }
    return incomplete ? 3 : 0;
}

} // namespace vrnterrain
