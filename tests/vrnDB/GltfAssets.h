#pragma once

// Small glTF models written by the tests themselves: typed data goes into one buffer (embedded as
// a base64 data URI, or written beside the model), accessors and views are numbered as they are
// added, and the caller writes the rest of the JSON (meshes, nodes, scenes, materials).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace gltfTest
{

enum : int
{
    BYTE = 5120,
    UBYTE = 5121,
    SHORT = 5122,
    USHORT = 5123,
    UINT = 5125,
    FLOAT = 5126
};

inline std::string base64(const std::vector<unsigned char>& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3)
    {
        const unsigned n = (unsigned(bytes[i]) << 16) |
                           (i + 1 < bytes.size() ? unsigned(bytes[i + 1]) << 8 : 0u) |
                           (i + 2 < bytes.size() ? unsigned(bytes[i + 2]) : 0u);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

class Asset
{
public:
    /// Appends the values as one tightly packed view; returns the view's index.
    template <class T> int view(const std::vector<T>& values, int stride = 0)
    {
        while (_bin.size() % 4)
            _bin.push_back(0);
        const std::size_t offset = _bin.size();
        _bin.resize(offset + values.size() * sizeof(T));
        if (!values.empty()) std::memcpy(_bin.data() + offset, values.data(), values.size() * sizeof(T));
        _views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                         ",\"byteLength\":" + std::to_string(values.size() * sizeof(T)) +
                         (stride ? ",\"byteStride\":" + std::to_string(stride) : std::string()) + "}");
        return int(_views.size() - 1);
    }
    /// An accessor of `count` elements of `type` ("VEC3") over a view; `extra` is more JSON members.
    int accessor(int view, int componentType, std::size_t count, const std::string& type,
                 bool normalized = false, const std::string& extra = "")
    {
        std::string json = "{\"componentType\":" + std::to_string(componentType) +
                           ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"";
        if (view >= 0) json += ",\"bufferView\":" + std::to_string(view);
        if (normalized) json += ",\"normalized\":true";
        if (!extra.empty()) json += "," + extra;
        _accessors.push_back(json + "}");
        return int(_accessors.size() - 1);
    }
    /// View and accessor at once.
    template <class T>
    int data(const std::vector<T>& values, int componentType, const std::string& type, int components,
             bool normalized = false)
    {
        const int v = view(values);
        return accessor(v, componentType, values.size() / std::size_t(components), type, normalized);
    }
    int positions(const std::vector<float>& xyz)
    {
        const int v = view(xyz);
        float lo[3] = {1e30f, 1e30f, 1e30f};
        float hi[3] = {-1e30f, -1e30f, -1e30f};
        for (std::size_t i = 0; i < xyz.size(); ++i)
        {
            lo[i % 3] = std::min(lo[i % 3], xyz[i]);
            hi[i % 3] = std::max(hi[i % 3], xyz[i]);
        }
        auto triple = [](const float* f) {
            return "[" + std::to_string(f[0]) + "," + std::to_string(f[1]) + "," + std::to_string(f[2]) + "]";
        };
        return accessor(v, FLOAT, xyz.size() / 3, "VEC3", false,
                        "\"min\":" + triple(lo) + ",\"max\":" + triple(hi));
    }

    std::vector<unsigned char>& bin() { return _bin; }

    /// The whole model with the buffer embedded (or named by `bufferUri` when given); `rest` is
    /// the remaining top-level members, without braces.
    std::string json(const std::string& rest, const std::string& bufferUri = "") const
    {
        std::string out = "{\"asset\":{\"version\":\"2.0\"}";
        if (!_bin.empty() || !bufferUri.empty())
        {
            const std::string uri =
                bufferUri.empty() ? "data:application/octet-stream;base64," + base64(_bin) : bufferUri;
            out +=
                ",\"buffers\":[{\"byteLength\":" + std::to_string(_bin.size()) + ",\"uri\":\"" + uri + "\"}]";
        }
        out += ",\"bufferViews\":[" + join(_views) + "],\"accessors\":[" + join(_accessors) + "]";
        if (!rest.empty()) out += "," + rest;
        return out + "}";
    }

    /// The model as a binary container, the buffer in its BIN chunk.
    std::vector<unsigned char> glb(const std::string& rest) const
    {
        std::string text =
            "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(_bin.size()) +
            "}],\"bufferViews\":[" + join(_views) + "],\"accessors\":[" + join(_accessors) + "]" +
            (rest.empty() ? "" : "," + rest) + "}";
        while (text.size() % 4)
            text += ' ';
        std::vector<unsigned char> bin = _bin;
        while (bin.size() % 4)
            bin.push_back(0);
        std::vector<unsigned char> out;
        auto u32 = [&out](std::uint32_t v)
        {
            for (int i = 0; i < 4; ++i)
                out.push_back((v >> (8 * i)) & 0xff);
        };
        out.insert(out.end(), {'g', 'l', 'T', 'F'});
        u32(2);
        u32(std::uint32_t(12 + 8 + text.size() + 8 + bin.size()));
        u32(std::uint32_t(text.size()));
        u32(0x4E4F534A);
        out.insert(out.end(), text.begin(), text.end());
        u32(std::uint32_t(bin.size()));
        u32(0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
        return out;
    }

private:
    static std::string join(const std::vector<std::string>& items)
    {
        std::string out;
        for (const std::string& item : items)
            out += (out.empty() ? "" : ",") + item;
        return out;
    }

    std::vector<unsigned char> _bin;
    std::vector<std::string> _views;
    std::vector<std::string> _accessors;
};

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// One mesh of one primitive in one node of the default scene.
inline std::string oneMesh(const std::string& primitive, const std::string& more = "")
{
    return "\"meshes\":[{\"name\":\"mesh\",\"primitives\":[" + primitive +
           "]}],\"nodes\":[{\"name\":\"node\",\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],\"scene\":0" +
           (more.empty() ? "" : "," + more);
}

} // namespace gltfTest
