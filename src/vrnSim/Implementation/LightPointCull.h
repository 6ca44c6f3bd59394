#pragma once

// The per-light work of the light point cull, shared by LightPointNode's traversal (serial or split
// over an executor) and by the vector kernels chosen at run time.
//
// The cull runs in batches: a scalar pass drops the lights that do not show and gathers the
// survivors into a structure of arrays (asking for the records a little ahead of where it reads),
// a vector pass moves them into the eye frame, sizes them and builds their draw records, and a
// scalar pass writes the records into the size bins, each bin grown once per batch and written
// through a cursor. Every step repeats, operation for operation, the arithmetic of the
// one-light-at-a-time cull, so each light's colour, bin and position come out the same to the bit.
// Nothing outlives a call: the lights are read afresh every frame, since callers may change them
// through the node's list at any time without telling it.

#include <vrnSim/LightPoint.h>
#include <vrnSim/LightPointDrawable.h>

#include <vrn/Vec3f.h>

#include <cfloat>
#include <cmath>

namespace vrnSim
{
namespace Implementation
{

/// Lights whose intensity or alpha is at or below this cannot change a pixel of an 8-bit buffer.
const float kMinVisible = 1.0f / 256.0f;

/// The most size bins a drawable group is given: far beyond any point size GL draws, small enough
/// that an absurd maximum pixel size cannot make the bins exhaust memory.
const unsigned int kMaxSizeBin = 65535u;

/// What one node's cull needs to know about the view and the node, taken once before the lights.
struct LightPointFrame
{
    double modelView[16]; ///< row-major, points transform as row vectors (p × M)
    bool affine;          ///< the last column is exactly (0, 0, 0, 1)
    double pixelSizeVector[4];
    vrn::Vec3f eyeLocal;

    float minPixelSize;
    float maxPixelSize; ///< already capped at kMaxSizeBin
    unsigned int largeBin;
    float maxVisibleDistance2;
    bool distanceLimited;

    bool hasSystem;
    float systemIntensity;
    bool animate;
    double time;
    double timeInterval;

    bool littleEndian; ///< the drawable's byte order: where the colour bytes go in the packed word
};

/// Where one run of lights goes: the additive and the blended groups of a drawable, or a task's own
/// bins that are copied into the drawable's afterwards.
struct LightPointBins
{
    LightPointDrawable::SizedLightPointList* additive;
    LightPointDrawable::SizedLightPointList* blended;
};

/// The survivors of one batch, one array per quantity, so the vector pass reads and writes them
/// contiguously.
struct LightBatch
{
    static const unsigned int kSize = 128;

    // Filled by the gathering pass.
    float px[kSize], py[kSize], pz[kSize];
    float radius[kSize];
    float intensity[kSize];
    float red[kSize], green[kSize], blue[kSize];
    float alpha[kSize];          ///< already faded by the distance
    unsigned int blended[kSize]; ///< 1 for BLENDED, 0 for additive

    // Filled by the vector pass: the one or two draw records each light becomes (count 0 drops
    // it, 1 uses the first, 2 both). The second record is the first with color1 for its colour.
    alignas(16) LightPointDrawable::ColorPosition record[kSize];
    unsigned int color1[kSize];
    unsigned int bin0[kSize], bin1[kSize];
    unsigned int count[kSize];
    /// Per light, the lowest and highest bin its records go to (lowest above any bin when it has
    /// none), so that the bins a batch fills can be sized before it is written.
    unsigned int lowBin[kSize], highBin[kSize];
    /// The same over the whole batch, per group (additive, blended).
    unsigned int lowGroupBin[2], highGroupBin[2];

    // Working space of the vector pass.
    float ex[kSize], ey[kSize], ez[kSize];
    unsigned int color0[kSize];
    float pixelSize[kSize];  ///< before the intensity's square root
    unsigned int rgb[kSize]; ///< the packed colour without its alpha byte
};

/// The vector pass over the first count entries of a batch (see LightPointCullKernel.h); scaled
/// tells whether any of them has an intensity other than 1.
using TransformLightBatch = void (*)(const LightPointFrame& frame, LightBatch& batch, unsigned int count,
                                     bool scaled);

/// The vector pass for this processor: AVX-512 or AVX2 where it has them, else the SSE2 baseline.
/// All give the same bits.
TransformLightBatch transformLightBatchForHost();
TransformLightBatch transformLightBatchBaseline();
/// Null where the processor (or the build) has no AVX2.
TransformLightBatch transformLightBatchAVX2();
/// Null where the processor (or the build) has no AVX-512 (F, VL, BW and DQ).
TransformLightBatch transformLightBatchAVX512();

/// Culls lights [first, last) into bins, in order. streamRecords writes the draw records past the
/// caches: for runs whose records far outgrow them.
void cullLightPoints(const LightPointFrame& frame, const LightPoint* first, const LightPoint* last,
                     LightPointBins& bins, TransformLightBatch transform, bool streamRecords = false);

} // namespace Implementation
} // namespace vrnSim
