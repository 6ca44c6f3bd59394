#pragma once

// The query files of vrnterrain's batch commands: a header row naming the columns, then one query
// per row. Line of sight takes x1,y1,z1,x2,y2,z2 (world coordinates) or lon1,lat1,h1,lon2,lat2,h2
// (degrees and metres); height above terrain takes x,y,z or lon,lat,h. Columns may come in any
// order, other columns are ignored, and fields are trimmed of blanks. Blank lines are skipped.

#include <cstddef>
#include <string>
#include <vector>

namespace vrnterrain
{

class QueryCsv
{
public:
    /// values: 2 for a place on the map (x,y or lon,lat), 3 for a point, 6 for a segment.
    explicit QueryCsv(unsigned int values) : _numValues(values) {}

    /// False, with the reason, when the header names neither set of columns completely.
    bool parseHeader(const std::string& line, std::string& error);

    /// True when the header named the longitude/latitude columns.
    bool isGeographic() const { return _geographic; }
    /// The input column names in output order (x1, y1, ... or lon1, lat1, ...).
    const std::vector<std::string>& getColumnNames() const { return _names; }
    unsigned int getNumValues() const { return _numValues; }

    /// Fills values (getNumValues() of them). False, with the reason, for a row that does not parse.
    bool parseRow(const std::string& line, double* values, std::string& error) const;

    /// True for a line with nothing but blanks.
    static bool isBlank(const std::string& line);

private:
    unsigned int _numValues;
    bool _geographic = false;
    std::vector<std::string> _names;
    std::vector<std::size_t> _columns; // field index of each value
    std::size_t _numFields = 0;
};

/// A field as CSV writes it: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text);
/// A string as a JSON string literal.
std::string jsonString(const std::string& text);

} // namespace vrnterrain
