// The light point cull's vector pass built for AVX2, chosen at run time on processors that have
// it. The unit is compiled with -mavx2 and floating-point contraction off (see the library's
// CMakeLists.txt), so it computes exactly what the baseline does, four doubles at a time.

#include "Implementation/LightPointCull.h"

#if defined(__AVX2__)
#include "Implementation/LightPointCullKernel.h"
#endif

namespace vrnSim
{
namespace Implementation
{

#if defined(__AVX2__)
namespace
{
void transformLightBatchAVX2Impl(const LightPointFrame& frame, LightBatch& batch, unsigned int count,
                                 bool scaled)
{
    transformLightBatchImpl(frame, batch, count, scaled);
}
} // namespace

TransformLightBatch transformLightBatchAVX2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &transformLightBatchAVX2Impl : nullptr;
}
#else
TransformLightBatch transformLightBatchAVX2()
{
    return nullptr;
}
#endif

} // namespace Implementation
} // namespace vrnSim
