#pragma once

#include "speakerlink.h"

// An empty port list makes a search scan the machine's serial ports, and those include the
// pseudo-terminals of virtual speakers that other tests run at the same time. A test that wants
// no speaker names a port that cannot exist instead.
inline void ListNoPort() {
    CSpeakerLink::SetPortList({"/dev/qel-test-no-port"});
}
