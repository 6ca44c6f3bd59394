/*
 * Parses the header and rows of the query files and quotes text for CSV and JSON output.
 * parseHeader must succeed first: it records which field holds each expected value, and parseRow
 * then uses that mapping to deliver the numbers in a fixed order whatever the order of the
 * columns. Failures are returned as a message without a file name or line number, which the caller
 * adds.
 */
#include "QueryCsv.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vrnterrain
{

namespace
{

// Removing the carriage return as well lets files with Windows line ends parse, since getline
// leaves it at the end of the line. Text of nothing but blanks gives an empty string.
std::string trim(const std::string& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r'))
        ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r'))
        --last;
    return text.substr(first, last - first);
}

// Returns one field more than there are commas, so empty ones count: "a,,b" gives three, "a,"
// gives two and an empty line gives one.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t comma = line.find(',', start);
        fields.push_back(
            trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

} // namespace

bool QueryCsv::isBlank(const std::string& line)
{
    return trim(line).empty();
}

// Tries x, y, z first and lon, lat, h second, so a header with both complete sets is read as world
// coordinates. The members change only on success.
bool QueryCsv::parseHeader(const std::string& line, std::string& error)
{
    const std::vector<std::string> fields = split(line);
    static const char* const axisNames[2][3] = {{"x", "y", "z"}, {"lon", "lat", "h"}};

    for (int kind = 0; kind < 2; ++kind)
    {
        std::vector<std::string> names;
        for (unsigned int v = 0; v < _numValues; ++v)
        {
            // For a segment, value 4 is axis 4 % 3 = 1 with the digit 1 + 4 / 3 = 2, which makes
            // y2.
            std::string name = axisNames[kind][v % 3];
            if (_numValues == 6) name += char('1' + v / 3);
            names.push_back(name);
        }
        std::vector<std::size_t> columns;
        for (const std::string& name : names)
        {
            // The number of fields, one past the last valid index, stands for not found.
            std::size_t found = fields.size();
            for (std::size_t f = 0; f < fields.size(); ++f)
                if (lower(fields[f]) == name)
                {
                    // A repeated column fails at once, without trying the second set, as there is
                    // no telling which one is meant. Repeats of columns that are not asked for are
                    // ignored.
                    if (found != fields.size())
                    {
                        error = "the header names the column '" + name + "' twice";
                        return false;
                    }
                    found = f;
                }
            if (found == fields.size()) break;
            columns.push_back(found);
        }
        if (columns.size() == names.size())
        {
            _geographic = kind == 1;
            _names = names;
            _columns = columns;
            _numFields = fields.size();
            return true;
        }
    }
    error = _numValues == 6
                ? "the header must name the columns x1,y1,z1,x2,y2,z2 or lon1,lat1,h1,lon2,lat2,h2"
            : _numValues == 2 ? "the header must name the columns x,y or lon,lat"
                              : "the header must name the columns x,y,z or lon,lat,h";
    return false;
}

// Values are stored as they are checked, so after a failure the first ones may already be
// overwritten.
bool QueryCsv::parseRow(const std::string& line, double* values, std::string& error) const
{
    const std::vector<std::string> fields = split(line);
    // An exact match of the field count also guarantees that the stored column indices are valid
    // for this row.
    if (fields.size() != _numFields)
    {
        error = std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s") +
                " where the header has " + std::to_string(_numFields);
        return false;
    }
    for (unsigned int v = 0; v < _numValues; ++v)
    {
        const std::string& field = fields[_columns[v]];
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(field.c_str(), &end);
        // The empty test is needed because strtod then stops at the start, which is also the end
        // of the field.
        if (field.empty() || end != field.c_str() + field.size() || errno == ERANGE || !std::isfinite(value))
        {
            error = _names[v] + " '" + field.substr(0, 40) + "' is not a finite number";
            return false;
        }
        // Latitude is the second value of each point, so index 1 and, for segments, index 4.
        if (_geographic && v % 3 == 1 && std::fabs(value) > 90.0)
        {
            error = _names[v] + " " + field + " is beyond the poles";
            return false;
        }
        values[v] = value;
    }
    return true;
}

std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text)
    {
        // A quote inside a quoted field is written twice.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    // Read as unsigned so that the bytes of UTF-8 text, 0x80 and above, are copied unchanged; as
    // negative chars they would pass the control character test.
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += char(c);
        }
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        }
        else
            out += char(c);
    }
    return out + '"';
}

} // namespace vrnterrain
