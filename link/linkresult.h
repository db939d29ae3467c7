#pragma once

#include <cstdint>

class CPack;

// Result codes of the speaker link's exchanges, searches and jobs.
enum LinkResult : int {
    LINK_OK = 1,
    LINK_BAD_REPLY = 0,
    LINK_NO_PORT = -1,
    LINK_TIMEOUT = -2,
    LINK_NOT_OPEN = -3,
    LINK_NO_BUFFER = -4,
    LINK_BUSY = -5,
    LINK_CANCELLED = -6, // the user stopped the job; nothing after the exchange in flight was sent
};

// 1 when reply (at least kReplyBufferSize bytes) is a well-formed frame answering request:
// header, checksum, command echoed, byte 4 = request address >> 4. 0 otherwise.
int ValidateReply(const CPack& request, const uint8_t* reply);
