#pragma once

#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/Referenced.h>

namespace vrn
{

/// A reference-counted matrix, so render leaves and the GL state can share one model-view or
/// projection matrix through ref_ptr instead of copying sixteen doubles per drawable.
class VRN_EXPORT RefMatrixd : public Referenced, public Matrixd
{
public:
    RefMatrixd() {}
    RefMatrixd(const Matrixd& other) : Matrixd(other) {}
    RefMatrixd(const RefMatrixd& other) : Referenced(), Matrixd(other) {}
    explicit RefMatrixd(const double* ptr) : Matrixd(ptr) {}
    explicit RefMatrixd(const float* ptr) : Matrixd(ptr) {}

    RefMatrixd& operator=(const RefMatrixd& other)
    {
        Matrixd::operator=(other);
        return *this;
    }
    RefMatrixd& operator=(const Matrixd& other)
    {
        Matrixd::operator=(other);
        return *this;
    }

protected:
    ~RefMatrixd() override {}
};

using RefMatrix = RefMatrixd;

} // namespace vrn
