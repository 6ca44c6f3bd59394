// Feeds vrnterrain's query file reader arbitrary text: the first line as the header, the rest as
// rows, for points, segments and map places alike.

#include "../apps/vrnterrain/QueryCsv.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (unsigned int values : {2u, 3u, 6u})
    {
        vrnterrain::QueryCsv csv(values);
        std::istringstream in(text);
        std::string line, error;
        if (!std::getline(in, line) || !csv.parseHeader(line, error)) continue;
        if (csv.getColumnNames().size() != values) std::abort();
        while (std::getline(in, line))
        {
            double parsed[6];
            if (csv.parseRow(line, parsed, error))
            {
                for (unsigned int v = 0; v < values; ++v)
                    if (!std::isfinite(parsed[v])) std::abort();
            }
            else if (error.empty())
                std::abort();
            (void)vrnterrain::csvField(line);
            (void)vrnterrain::jsonString(line);
        }
    }
    return 0;
}
