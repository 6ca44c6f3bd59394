// The light point cull's vector pass built for AVX-512, chosen at run time on processors that
// have it. The unit is compiled for 512-bit vectors with floating-point contraction off (see the
// library's CMakeLists.txt), so it computes exactly what the baseline does, eight doubles at a
// time.

#include "Implementation/LightPointCull.h"

#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512BW__) && defined(__AVX512DQ__)
#define VRNSIM_LIGHT_POINT_CULL_AVX512 1
#include "Implementation/LightPointCullKernel.h"
#endif

namespace vrnSim
{
namespace Implementation
{

#if defined(VRNSIM_LIGHT_POINT_CULL_AVX512)
namespace
{
void transformLightBatchAVX512Impl(const LightPointFrame& frame, LightBatch& batch, unsigned int count,
                                   bool scaled)
{
    transformLightBatchImpl(frame, batch, count, scaled);
}
} // namespace

TransformLightBatch transformLightBatchAVX512()
{
    __builtin_cpu_init();
    const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    return supported ? &transformLightBatchAVX512Impl : nullptr;
}
#else
TransformLightBatch transformLightBatchAVX512()
{
    return nullptr;
}
#endif

} // namespace Implementation
} // namespace vrnSim
