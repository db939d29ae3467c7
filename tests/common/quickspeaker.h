#pragma once

#include "virtualspeaker.h"

// A virtual speaker that answers at once instead of at the pace of 9600 baud.
inline SpeakerOptions Quick() {
    SpeakerOptions o;
    o.pacing = false;
    return o;
}
