#pragma once

// The vector pass of the light point cull, included by exactly one unit per instruction set. It
// lives in an anonymous namespace so that each unit keeps its own copy: an inline function shared
// between units built for different processors could be merged into the wrong one.

#include "Implementation/LightPointCull.h"

#include <cfloat>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace vrnSim
{
namespace Implementation
{
namespace
{

inline unsigned int channelByte(float value)
{
    const float scaled = value * 255.0f;
    // Through int, which converts in one instruction: every value that reaches it is below 255.
    return scaled >= 255.0f ? 255u
                            : (scaled > 0.0f ? static_cast<unsigned int>(static_cast<int>(scaled)) : 0u);
}

/// Sizes, bins and packs the batch. Enlarge: some light may be raised to a minimum size of a
/// pixel or more; Scaled: some light's intensity is not 1. Without them the square roots are left
/// out, which changes no result.
template <bool Enlarge, bool Scaled>
void sizeLightBatch(const LightPointFrame& frame, LightBatch& b, unsigned int count)
{
    const double p0 = frame.pixelSizeVector[0], p1 = frame.pixelSizeVector[1];
    const double p2 = frame.pixelSizeVector[2], p3 = frame.pixelSizeVector[3];
    const unsigned int shiftR = frame.littleEndian ? 0u : 24u;
    const unsigned int shiftG = frame.littleEndian ? 8u : 16u;
    const unsigned int shiftB = frame.littleEndian ? 16u : 8u;
    const unsigned int shiftA = frame.littleEndian ? 24u : 0u;
    const float minPixelSize = frame.minPixelSize;
    const float maxPixelSize = frame.maxPixelSize;
    const unsigned int largeBin = frame.largeBin;

    // Three short loops rather than one long one: each keeps its values in registers.
    for (unsigned int k = 0; k < count; ++k)
    {
        const double x = b.px[k], y = b.py[k], z = b.pz[k];
        const double w = x * p0 + y * p1 + z * p2 + p3;
        const double r = b.radius[k];
        // Dividing by a stand-in where w is 0 keeps the division unconditional; that quotient is
        // not used.
        const bool atEye = w == 0.0;
        const double quotient = r / (atEye ? 1.0 : w);
        const double atEyeSize = r > 0.0 ? static_cast<double>(FLT_MAX) : 0.0;
        b.pixelSize[k] = static_cast<float>(atEye ? atEyeSize : quotient);
    }

    for (unsigned int k = 0; k < count; ++k)
        b.rgb[k] = (channelByte(b.red[k]) << shiftR) | (channelByte(b.green[k]) << shiftG) |
                   (channelByte(b.blue[k]) << shiftB);

    for (unsigned int k = 0; k < count; ++k)
    {
        float pixelSize = b.pixelSize[k];
        const float intensity = b.intensity[k];
        if (Scaled) pixelSize = intensity != 1.0f ? pixelSize * std::sqrt(intensity) : pixelSize;

        const float alpha = b.alpha[k];
        const float size = pixelSize < minPixelSize ? minPixelSize : pixelSize;

        const bool small = size < 1.0f;
        const bool middle = !small && size < maxPixelSize;

        // Middle sizes: the two whole sizes either side, the alpha split by the square of the
        // fraction; an enlarged light keeps part of its faintness.
        const float middleSize = middle ? size : 1.0f;
        const unsigned int n = static_cast<unsigned int>(static_cast<int>(middleSize)); // below kMaxSizeBin
        const float fraction = middleSize - static_cast<float>(n);
        const float fraction2 = fraction * fraction;
        float middleAlpha = alpha;
        if (Enlarge)
        {
            const double enlargedRatio = middle ? static_cast<double>(pixelSize) / middleSize : 1.0;
            const float enlargement = static_cast<float>(std::sqrt(enlargedRatio) * (1.0 / 3.0) + 2.0 / 3.0);
            middleAlpha = pixelSize < minPixelSize ? alpha * enlargement : alpha;
        }
        const bool blended = b.blended[k] != 0;
        const float middleAlpha0 = blended ? middleAlpha : middleAlpha * (1.0f - fraction2);
        const float middleAlpha1 = middleAlpha * fraction2;

        const float smallAlpha = alpha * size;

        const float alpha0 = small ? smallAlpha : (middle ? middleAlpha0 : alpha);
        const unsigned int rgb = b.rgb[k];
        const unsigned int bin0 = small ? 0u : (middle ? n - 1u : largeBin);
        const unsigned int records = small ? (smallAlpha <= kMinVisible ? 0u : 1u) : (middle ? 2u : 1u);
        b.color0[k] = rgb | (channelByte(alpha0) << shiftA);
        b.color1[k] = rgb | (channelByte(middleAlpha1) << shiftA);
        b.bin0[k] = bin0;
        b.bin1[k] = n;
        b.count[k] = records;
        b.lowBin[k] = records == 0 ? kMaxSizeBin + 1u : bin0;
        b.highBin[k] = records == 2 ? n : bin0;
    }
}

/// The bins each group's records span in the batch.
inline void spanLightBins(LightBatch& b, unsigned int count)
{
    const unsigned int none = kMaxSizeBin + 1u;
    unsigned int low0 = none, low1 = none, high0 = 0u, high1 = 0u;
    for (unsigned int k = 0; k < count; ++k)
    {
        // Masks rather than choices, which the compiler turns into vector code.
        const unsigned int blended = 0u - b.blended[k]; // all ones for blended lights
        const unsigned int low = b.lowBin[k], high = b.highBin[k];
        const unsigned int l0 = (low & ~blended) | (none & blended), l1 = (low & blended) | (none & ~blended);
        const unsigned int h0 = high & ~blended, h1 = high & blended;
        low0 = l0 < low0 ? l0 : low0;
        low1 = l1 < low1 ? l1 : low1;
        high0 = h0 > high0 ? h0 : high0;
        high1 = h1 > high1 ? h1 : high1;
    }
    b.lowGroupBin[0] = low0;
    b.lowGroupBin[1] = low1;
    b.highGroupBin[0] = high0;
    b.highGroupBin[1] = high1;
}

/// Interleaves each light's first colour and eye position into its draw record, four lights at a
/// time where SSE2 is there (a 4 × 4 transpose; shuffles move bits, so nothing is rounded).
inline void packLightRecords(LightBatch& b, unsigned int count)
{
    unsigned int k = 0;
#if defined(__SSE2__)
    float* records = reinterpret_cast<float*>(b.record);
    for (; k + 4 <= count; k += 4)
    {
        __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.color0 + k)));
        __m128 x = _mm_loadu_ps(b.ex + k);
        __m128 y = _mm_loadu_ps(b.ey + k);
        __m128 z = _mm_loadu_ps(b.ez + k);
        _MM_TRANSPOSE4_PS(c, x, y, z);
        _mm_store_ps(records + 4 * k, c);
        _mm_store_ps(records + 4 * k + 4, x);
        _mm_store_ps(records + 4 * k + 8, y);
        _mm_store_ps(records + 4 * k + 12, z);
    }
#endif
    for (; k < count; ++k)
    {
        b.record[k].first = b.color0[k];
        b.record[k].second = vrn::Vec3f(b.ex[k], b.ey[k], b.ez[k]);
    }
}

/// Everything numeric the cull does to a light once it is known to show: eye position, pixel size,
/// size bins, the packed colours and the draw records. The expressions are those of Matrixd::preMult,
/// CullingSet::pixelSize, LightPointDrawable::asRGBA and the one-light-at-a-time cull, in the same
/// order and precision, with each branch turned into a choice between values, so that the compiler
/// may run them several lights at a time without changing a bit.
inline void transformLightBatchImpl(const LightPointFrame& frame, LightBatch& b, unsigned int count,
                                    bool scaled)
{
    const double* m = frame.modelView;
    const double m00 = m[0], m01 = m[1], m02 = m[2], m03 = m[3];
    const double m10 = m[4], m11 = m[5], m12 = m[6], m13 = m[7];
    const double m20 = m[8], m21 = m[9], m22 = m[10], m23 = m[11];
    const double m30 = m[12], m31 = m[13], m32 = m[14], m33 = m[15];

    if (frame.affine)
    {
        // With a last column of (0, 0, 0, 1) the homogeneous w is exactly 1 for any finite
        // position and not a number otherwise, so multiplying by it gives what dividing by it
        // would, without the division.
        for (unsigned int k = 0; k < count; ++k)
        {
            const double x = b.px[k], y = b.py[k], z = b.pz[k];
            const double w = m03 * x + m13 * y + m23 * z + m33;
            b.ex[k] = static_cast<float>((m00 * x + m10 * y + m20 * z + m30) * w);
            b.ey[k] = static_cast<float>((m01 * x + m11 * y + m21 * z + m31) * w);
            b.ez[k] = static_cast<float>((m02 * x + m12 * y + m22 * z + m32) * w);
        }
    }
    else
    {
        for (unsigned int k = 0; k < count; ++k)
        {
            const double x = b.px[k], y = b.py[k], z = b.pz[k];
            const double d = 1.0 / (m03 * x + m13 * y + m23 * z + m33);
            b.ex[k] = static_cast<float>((m00 * x + m10 * y + m20 * z + m30) * d);
            b.ey[k] = static_cast<float>((m01 * x + m11 * y + m21 * z + m31) * d);
            b.ez[k] = static_cast<float>((m02 * x + m12 * y + m22 * z + m32) * d);
        }
    }

    // A light is enlarged only when its size is raised to the minimum and still drawn in two bins,
    // which takes a minimum of at least one pixel.
    const bool enlarge = frame.minPixelSize >= 1.0f;
    if (enlarge)
        scaled ? sizeLightBatch<true, true>(frame, b, count) : sizeLightBatch<true, false>(frame, b, count);
    else
        scaled ? sizeLightBatch<false, true>(frame, b, count) : sizeLightBatch<false, false>(frame, b, count);
    spanLightBins(b, count);
    packLightRecords(b, count);
}

} // namespace
} // namespace Implementation
} // namespace vrnSim
