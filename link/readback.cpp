/*
 * Reads stored modes back from the speaker and reports the outcome as text. QueryMode makes one
 * request and decodes the reply, ReadMode turns a failure into one of two messages, and
 * RunUploadCommand runs one read or a loop over the modes, through ReadMode or the reader given in
 * its place.
 */
#include "readback.h"

#include "text.h"

#include <cstdio>

namespace {

std::string WithMode(const CText& fmt, int index) {
    char buf[96];
    // The texts count modes from 1, so index 0 shows as Mode 1; a result over 95 bytes is cut to
    // fit.
    std::snprintf(buf, sizeof buf, fmt.Utf8().c_str(), index + 1);
    return buf;
}

} // namespace

int QueryMode(CDownloadManage& device, int index, CData* decoded, bool* undecodable) {
    if (undecodable != nullptr)
        *undecodable = false;
    CPack request;
    request.BuildModeStore(MODE_READ, uint8_t(index));
    uint8_t reply[CDownloadManage::kReplyBufferSize] = {};
    const int r = device.QueryFrame(request, reply);
    if (r != LINK_OK)
        return r;
    // Parsed into a local first, so a reply that fails to decode leaves *decoded untouched.
    CData fresh;
    if (fresh.ParseDeviceFrame(reply, sizeof reply) != 1) {
        if (undecodable != nullptr)
            *undecodable = true;
        return LINK_BAD_REPLY;
    }
    if (decoded != nullptr)
        decoded->Copy(fresh);
    return LINK_OK;
}

int ReadMode(CDownloadManage& device, int index, CData* target, std::string* message) {
    bool undecodable = false;
    if (QueryMode(device, index, target, &undecodable) == LINK_OK)
        return 1;
    if (message != nullptr)
        *message = WithMode(undecodable ? QEL_TEXT("ReadBack", "解析Mode %d数据出现错误.")
                                        : QEL_TEXT("ReadBack", "读取Mode %d 失败."),
                            index);
    return 0;
}

int RunUploadCommand(CDownloadManage& device, int id, CData* modes[MODE_COUNT],
                     const std::function<void(const std::string&)>& show,
                     const std::function<void(int)>& select, const ModeReader& reader) {
    // An empty std::function tests false, which selects ReadMode on device.
    const ModeReader read = reader ? reader : [&device](int index, CData* target,
                                                         std::string* message) {
        return ReadMode(device, index, target, message);
    };
    std::string message;
    if (id >= ID_UPLOAD_MODE1 && id < ID_UPLOAD_MODE1 + MODE_COUNT) {
        // For example, id 32780 gives index 2, shown as Mode 3.
        const int index = id - ID_UPLOAD_MODE1;
        const int r = read(index, modes[index], &message);
        if (r != 1) {
            // A negative result is a cancel and stays silent; only 0 comes with a text.
            if (r == 0)
                show(message);
            return -1;
        }
        if (select)
            select(index);
        show(WithMode(QEL_TEXT("ReadBack", "读取Mode %d OK."), index));
        return index;
    }
    if (id != ID_UPLOAD_ALL)
        return -1;
    bool all = true;
    for (int i = 0; i < MODE_COUNT; ++i) {
        const int r = read(i, modes[i], &message);
        if (r < 0)
            return -1; // cancelled: what was read stays, nothing more is said
        if (r != 1) {
            // One failure does not end the loop: later modes are still read and kept, but the
            // selection stays and the result is -1.
            all = false;
            show(message);
        }
    }
    if (all && select)
        select(0);
    show(all ? QEL_TEXT("ReadBack", "读取OK.").Utf8() : QEL_TEXT("ReadBack", "读取失败.").Utf8());
    return all ? 0 : -1;
}
