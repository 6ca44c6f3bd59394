#pragma once

#include <vrn/Export.h>
#include <vrn/Referenced.h>

namespace vrn
{

/// The clock of one frame, handed to the traversals through NodeVisitor::setFrameStamp. The
/// reference time is wall-clock seconds since the application's start; the simulation time is the
/// time the scene lives in (it may run slower, faster or pause), and animations follow it.
class VRN_EXPORT FrameStamp : public Referenced
{
public:
    FrameStamp() = default;
    FrameStamp(const FrameStamp& fs) : Referenced() { *this = fs; }
    FrameStamp& operator=(const FrameStamp& fs)
    {
        if (this != &fs)
        {
            _frameNumber = fs._frameNumber;
            _referenceTime = fs._referenceTime;
            _simulationTime = fs._simulationTime;
        }
        return *this;
    }

    void setFrameNumber(unsigned int fn) { _frameNumber = fn; }
    unsigned int getFrameNumber() const { return _frameNumber; }

    /// Seconds.
    void setReferenceTime(double refTime) { _referenceTime = refTime; }
    double getReferenceTime() const { return _referenceTime; }

    /// Seconds.
    void setSimulationTime(double refTime) { _simulationTime = refTime; }
    double getSimulationTime() const { return _simulationTime; }

protected:
    ~FrameStamp() override = default;

    unsigned int _frameNumber = 0;
    double _referenceTime = 0.0;
    double _simulationTime = 0.0;
};

} // namespace vrn
