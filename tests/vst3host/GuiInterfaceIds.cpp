#include <pluginterfaces/gui/iplugview.h>

// The SDK's hosting sources define the core and VST interface IDs; those of the
// view interfaces and the Linux run loop are left to the host.
namespace Steinberg
{
    DEF_CLASS_IID (IPlugView)
    DEF_CLASS_IID (IPlugFrame)
    DEF_CLASS_IID (Linux::IEventHandler)
    DEF_CLASS_IID (Linux::ITimerHandler)
    DEF_CLASS_IID (Linux::IRunLoop)
}
