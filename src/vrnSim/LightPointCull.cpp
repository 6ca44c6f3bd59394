// The light point cull's per-light work: gathering, the SSE2 vector pass, and sorting into bins.

#include "Implementation/LightPointCull.h"
#include "Implementation/LightPointCullKernel.h"

#include <vrnSim/BlinkSequence.h>
#include <vrnSim/Sector.h>

#include <cstdint>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrnSim
{
namespace Implementation
{

namespace
{

void transformLightBatchSSE2(const LightPointFrame& frame, LightBatch& batch, unsigned int count, bool scaled)
{
    transformLightBatchImpl(frame, batch, count, scaled);
}

/// The sector kinds whose factor the cull evaluates inline; anything else goes through the virtual
/// call.
enum class SectorKind
{
    AZIM,
    ELEVATION,
    AZIM_ELEVATION,
    CONE,
    DIRECTIONAL,
    OTHER
};

SectorKind sectorKind(const Sector& sector)
{
    const std::type_info& type = typeid(sector);
    if (type == typeid(DirectionalSector)) return SectorKind::DIRECTIONAL;
    if (type == typeid(AzimSector)) return SectorKind::AZIM;
    if (type == typeid(ElevationSector)) return SectorKind::ELEVATION;
    if (type == typeid(AzimElevationSector)) return SectorKind::AZIM_ELEVATION;
    if (type == typeid(ConeSector)) return SectorKind::CONE;
    return SectorKind::OTHER;
}

/// Lights of one run usually share a few sectors and blink sequences: the kind of the last sector
/// and the colour of the last sequence are kept, so neither a type test nor a pulse walk is repeated
/// light after light. A sequence's colour depends only on the sequence and the frame's time, both
/// unchanged while the cull runs.
class SharedLookups
{
public:
    float sectorFactor(const Sector& sector, const vrn::Vec3f& eyeVector)
    {
        if (&sector != _sector)
        {
            _sector = &sector;
            _kind = sectorKind(sector);
        }
        switch (_kind)
        {
        case SectorKind::DIRECTIONAL:
            return static_cast<const DirectionalSector&>(sector).DirectionalSector::operator()(eyeVector);
        case SectorKind::AZIM:
            return static_cast<const AzimSector&>(sector).azimSector(eyeVector);
        case SectorKind::ELEVATION:
            return static_cast<const ElevationSector&>(sector).elevationSector(eyeVector);
        case SectorKind::AZIM_ELEVATION:
            return static_cast<const AzimElevationSector&>(sector).AzimElevationSector::operator()(eyeVector);
        case SectorKind::CONE:
            return static_cast<const ConeSector&>(sector).ConeSector::operator()(eyeVector);
        case SectorKind::OTHER:
            break;
        }
        return sector(eyeVector);
    }

    const vrn::Vec4f& blinkColor(BlinkSequence& sequence, double time, double timeInterval)
    {
        if (&sequence != _sequence)
        {
            _sequence = &sequence;
            _color = sequence.color(time, timeInterval);
        }
        return _color;
    }

private:
    const Sector* _sector = nullptr;
    SectorKind _kind = SectorKind::OTHER;
    const BlinkSequence* _sequence = nullptr;
    vrn::Vec4f _color;
};

inline void append(LightPointDrawable::SizedLightPointList& list, unsigned int bin, unsigned int color,
                   const vrn::Vec3f& position)
{
    if (bin >= list.size()) list.resize(static_cast<size_t>(bin) + 1);
    list[bin].emplace_back(color, position);
}

/// Reading the records is most of the cost of a cull, and a record that is waited for stalls the
/// whole pass: each step asks for the record this many bytes ahead, about as far as memory
/// takes to answer at the pace of the cull. Asking beyond the list is harmless: a prefetch never
/// faults.
const std::uintptr_t kPrefetchBytes = 32 * sizeof(LightPoint);

inline void prefetchAhead(const LightPoint* lp)
{
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(lp) + kPrefetchBytes));
}

/// Stores a light that shows at slot k of the batch.
inline void store(LightBatch& b, unsigned int k, const LightPoint& lp, float intensity,
                  const vrn::Vec4f& color, float distanceAlpha)
{
    b.px[k] = lp._position._v[0];
    b.py[k] = lp._position._v[1];
    b.pz[k] = lp._position._v[2];
    b.radius[k] = lp._radius;
    b.intensity[k] = intensity;
    b.red[k] = color._v[0];
    b.green[k] = color._v[1];
    b.blue[k] = color._v[2];
    b.alpha[k] = color._v[3] * distanceAlpha; // by 1 (exact) when not limited
    b.blended[k] = lp._blendingMode == LightPoint::BLENDED ? 1 : 0;
}

/// The checks of a light that is on and bright enough, when the distance is limited or the light
/// has a sector or an animated blink sequence: stores it at slot k and returns whether it shows.
/// Kept out of the gathering loop, so that the loop over plain lights keeps its values in
/// registers.
__attribute__((noinline)) bool gatherSpecial(const LightPointFrame& f, const LightPoint& lp, float intensity,
                                             LightBatch& b, unsigned int k, SharedLookups& lookups)
{
    float distanceAlpha = 1.0f;
    const Sector* sector = lp._sector.get();
    vrn::Vec3f eyeVector;
    if (f.distanceLimited || sector) eyeVector = f.eyeLocal - lp._position;
    if (f.distanceLimited)
    {
        const float distance2 = eyeVector.length2();
        if (distance2 > f.maxVisibleDistance2) return false;
        if (f.maxVisibleDistance2 > 0.0f)
        {
            const float ratio = distance2 / f.maxVisibleDistance2;
            distanceAlpha = 1.0f - ratio * ratio;
        }
    }

    vrn::Vec4f color = lp._color;

    if (sector)
    {
        intensity *= lookups.sectorFactor(*sector, eyeVector);
        if (!(intensity > kMinVisible)) return false;
    }

    BlinkSequence* blink = lp._blinkSequence.get();
    if (blink && f.animate)
        color = vrn::componentMultiply(color, lookups.blinkColor(*blink, f.time, f.timeInterval));

    if (color._v[3] <= kMinVisible) return false;
    store(b, k, lp, intensity, color, distanceAlpha);
    return true;
}

/// Drops the lights that do not show, in the order off, intensity, distance, sector, alpha, and
/// gathers the others. Returns the number gathered; *next is where the following batch starts.
unsigned int gather(const LightPointFrame& f, const LightPoint* first, const LightPoint* last,
                    const LightPoint** next, LightBatch& b, SharedLookups& lookups, bool* scaled)
{
    unsigned int count = 0;
    bool anyScaled = false;
    const LightPoint* lp = first;
    for (; lp != last && count < LightBatch::kSize; ++lp)
    {
        prefetchAhead(lp);
        if (!lp->_on) continue;

        // Written as "not above" so that an intensity that is not a number is dropped as well.
        const float intensity = f.hasSystem ? f.systemIntensity : lp->_intensity;
        if (!(intensity > kMinVisible)) continue;

        // A held blink sequence leaves the colour as it is.
        const bool special =
            f.distanceLimited || lp->_sector.valid() || (f.animate && lp->_blinkSequence.valid());
        if (special)
        {
            if (!gatherSpecial(f, *lp, intensity, b, count, lookups)) continue;
            // Read back from the batch: the sector may have scaled it. Only special lights pay
            // for the reload.
            anyScaled |= b.intensity[count] != 1.0f;
        }
        else
        {
            if (lp->_color._v[3] <= kMinVisible) continue;
            store(b, count, *lp, intensity, lp->_color, 1.0f);
            anyScaled |= intensity != 1.0f;
        }
        ++count;
    }
    *next = lp;
    *scaled = anyScaled;
    return count;
}

/// A batch whose records of one group span more bins than this is sorted light by light: sizing
/// that many bins up front would cost more than it saves.
const unsigned int kDirectBins = 64;

/// Adds each gathered light's draw records to its bins one at a time, growing them as it goes.
void emitOneByOne(const LightBatch& b, unsigned int count, LightPointBins& bins)
{
    for (unsigned int k = 0; k < count; ++k)
    {
        const unsigned int records = b.count[k];
        if (records == 0) continue;
        LightPointDrawable::SizedLightPointList& list = b.blended[k] ? *bins.blended : *bins.additive;
        append(list, b.bin0[k], b.record[k].first, b.record[k].second);
        if (records == 2) append(list, b.bin1[k], b.color1[k], b.record[k].second);
    }
}

/// Writes a draw record. Streamed, it goes past the caches to memory, which spares reading the
/// line before it is overwritten: worth it where the records far outgrow the caches and are not
/// read again before the draw. Bins and the batch's records are 16-byte aligned.
template <bool Stream>
inline void writeRecord(LightPointDrawable::ColorPosition* at,
                        const LightPointDrawable::ColorPosition& record)
{
#if defined(__SSE2__)
    if (Stream)
    {
        _mm_stream_si128(reinterpret_cast<__m128i*>(at),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(&record)));
        return;
    }
#endif
    *at = record;
}

/// The same record with another colour.
template <bool Stream>
inline void writeRecord(LightPointDrawable::ColorPosition* at,
                        const LightPointDrawable::ColorPosition& record, unsigned int color)
{
#if defined(__SSE2__)
    if (Stream)
    {
        const __m128i position = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(&record)),
                                               _mm_set_epi32(-1, -1, -1, 0));
        _mm_stream_si128(reinterpret_cast<__m128i*>(at),
                         _mm_or_si128(position, _mm_cvtsi32_si128(static_cast<int>(color))));
        return;
    }
#endif
    *at = record;
    at->first = color;
}

/// Writes each light's records through the cursors of the bins they go to, cursor[g][bin - low[g]].
template <bool Stream>
void writeLightRecords(const LightBatch& b, unsigned int count, const unsigned int* low,
                       LightPointDrawable::ColorPosition* (&cursor)[2][kDirectBins])
{
    for (unsigned int k = 0; k < count; ++k)
    {
        const unsigned int records = b.count[k];
        if (records == 0) continue;
        const unsigned int g = b.blended[k];
        writeRecord<Stream>(cursor[g][b.bin0[k] - low[g]]++, b.record[k]);
        if (records == 2) writeRecord<Stream>(cursor[g][b.bin1[k] - low[g]]++, b.record[k], b.color1[k]);
    }
}

/// Asks for the cache lines of `records` records from `at` on, for writing. Asking beyond a bin's
/// storage is harmless: a prefetch never faults.
inline void prefetchForWriting(const LightPointDrawable::ColorPosition* at, std::size_t records)
{
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t last = first + records * sizeof(LightPointDrawable::ColorPosition);
    for (std::uintptr_t line = first; line < last; line += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
}

/// Adds each gathered light's draw records to its bins: every bin the batch reaches is first grown
/// by the batch's size (its new records left unset), then written through a cursor of its own
/// with no check per record, then cut back to what was written.
template <bool Stream> void emit(const LightBatch& b, unsigned int count, LightPointBins& bins)
{
    const unsigned int* const low = b.lowGroupBin;
    const unsigned int* const high = b.highGroupBin;
    LightPointDrawable::SizedLightPointList* const groups[2] = {bins.additive, bins.blended};
    for (int g = 0; g < 2; ++g)
    {
        if (low[g] <= high[g] && high[g] - low[g] >= kDirectBins)
        {
            emitOneByOne(b, count, bins);
            return;
        }
    }

    LightPointDrawable::ColorPosition* cursor[2][kDirectBins];
    for (int g = 0; g < 2; ++g)
    {
        if (low[g] > high[g]) continue;
        LightPointDrawable::SizedLightPointList& list = *groups[g];
        // Only bins that a record goes to are added, as the lights would add them one by one.
        if (list.size() <= high[g]) list.resize(static_cast<std::size_t>(high[g]) + 1);
        for (unsigned int bin = low[g]; bin <= high[g]; ++bin)
        {
            LightPointDrawable::LightPointList& records = list[bin];
            const std::size_t size = records.size();
            records.resize(size + count);
            cursor[g][bin - low[g]] = records.data() + size;
        }
    }

    if (!(low[0] < high[0]) && !(low[1] < high[1]))
    {
        // Each group fills one bin at most, so no light has two records (they would go to two
        // bins): both cursors stay in registers, and every light is written without a branch,
        // a dropped one where the next record will overwrite it. A group without records writes
        // its dropped lights into a record of its own that nothing reads.
        alignas(16) LightPointDrawable::ColorPosition unused[2];
        LightPointDrawable::ColorPosition* additive = low[0] <= high[0] ? cursor[0][0] : &unused[0];
        LightPointDrawable::ColorPosition* blended = low[1] <= high[1] ? cursor[1][0] : &unused[1];
        for (unsigned int k = 0; k < count; ++k)
        {
            const bool isBlended = b.blended[k] != 0;
            LightPointDrawable::ColorPosition* at = isBlended ? blended : additive;
            writeRecord<Stream>(at, b.record[k]);
            at += b.count[k] != 0 ? 1 : 0;
            additive = isBlended ? additive : at;
            blended = isBlended ? at : blended;
        }
        cursor[0][0] = additive;
        cursor[1][0] = blended;
    }
    else
    {
        writeLightRecords<Stream>(b, count, low, cursor);
    }

    for (int g = 0; g < 2; ++g)
    {
        if (low[g] > high[g]) continue;
        LightPointDrawable::SizedLightPointList& list = *groups[g];
        for (unsigned int bin = low[g]; bin <= high[g]; ++bin)
        {
            LightPointDrawable::LightPointList& records = list[bin];
            const std::size_t size = static_cast<std::size_t>(cursor[g][bin - low[g]] - records.data());
            // The next batch most likely writes as much here again: ask for those lines now, so
            // that its stores find them at hand instead of filling the store queue while they come.
            const std::size_t written = size - (records.size() - count);
            if (!Stream) prefetchForWriting(records.data() + size, written);
            records.resize(size);
        }
    }
}

} // namespace

TransformLightBatch transformLightBatchForHost()
{
    static const TransformLightBatch s_transform = []() -> TransformLightBatch
    {
        if (TransformLightBatch avx512 = transformLightBatchAVX512()) return avx512;
        if (TransformLightBatch avx2 = transformLightBatchAVX2()) return avx2;
        return &transformLightBatchSSE2;
    }();
    return s_transform;
}

TransformLightBatch transformLightBatchBaseline()
{
    return &transformLightBatchSSE2;
}

namespace
{

template <bool Stream>
void cullRun(const LightPointFrame& frame, const LightPoint* first, const LightPoint* last,
             LightPointBins& bins, TransformLightBatch transform)
{
    LightBatch batch;
    SharedLookups lookups;
    while (first != last)
    {
        bool scaled = false;
        const unsigned int count = gather(frame, first, last, &first, batch, lookups, &scaled);
        if (count == 0) continue;
        transform(frame, batch, count, scaled);
        emit<Stream>(batch, count, bins);
    }
#if defined(__SSE2__)
    // Streamed records must reach memory before anyone told that the cull is done reads them.
    if (Stream) _mm_sfence();
#endif
}

} // namespace

void cullLightPoints(const LightPointFrame& frame, const LightPoint* first, const LightPoint* last,
                     LightPointBins& bins, TransformLightBatch transform, bool streamRecords)
{
    if (streamRecords)
        cullRun<true>(frame, first, last, bins, transform);
    else
        cullRun<false>(frame, first, last, bins, transform);
}

} // namespace Implementation
} // namespace vrnSim
