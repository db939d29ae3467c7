#pragma once

#include "downloadmanage.h"
#include "virtualspeaker.h"

#include <cstdio>
#include <string>

// Starts speaker (paced at 9600 baud unless its options say otherwise) and opens device on it;
// false, with the reason printed, when either fails.
inline bool OpenSpeaker(CVirtualSpeaker& speaker, CDownloadManage& device) {
    std::string err;
    if (!speaker.Start(&err)) {
        std::fprintf(stderr, "virtual speaker: %s\n", err.c_str());
        return false;
    }
    if (!device.Transport().OpenPort(speaker.DevicePath())) {
        std::fprintf(stderr, "cannot open %s\n", speaker.DevicePath().c_str());
        return false;
    }
    return true;
}
