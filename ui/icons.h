#pragma once
#include <QIcon>

namespace nimbrel {

// Pictures of the window's buttons, each with a greyed look for the disabled state.
enum class ButtonPicture { Play, Stop, StepForward, StepBack, Rewind, SetMask, StopSearch, ClearAll };
QIcon buttonIcon(ButtonPicture picture);

} // namespace nimbrel
