#pragma once
#include <cstdint>

namespace nimbrel {

// The settings that steer the search and the disguise. The four stored ones are 0 until the
// main window loads them; trackmode is 1 (tracking) or 0 and is never stored.
inline int32_t Coeff = 0;    // lowest accepted correlation, in percent
inline int32_t surround = 0; // search radius in pixels round the previous position
inline int32_t pixsize = 0;  // pixellation cell edge in pixels
inline int32_t blur = 0;     // blur amount
inline uint8_t trackmode = 0;
// Play shows every frame as fast as it can be fetched, not at the clip's own speed. Stored
// beside the four, where the store has it or the user turned it on; off when it is absent.
inline bool playfast = false;
// A forward search run stops at a frame whose mask was set by hand (a backwards run always
// does). Stored beside the four once set; off when absent.
inline bool handstop = false;
// Fill Gaps fills runs of unmasked frames no longer than this. Stored once changed; 12 when absent.
inline int32_t fillgap = 12;
// Steady tracking (held to the object as first marked) in place of the classic one, and with it
// the rectangle's size following the object's. Stored once set; classic and fixed when absent.
inline bool steadytrack = false;
inline bool followsize = false;

} // namespace nimbrel
