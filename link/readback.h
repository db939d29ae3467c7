#pragma once

#include "downloadmanage.h"

#include <functional>
#include <string>

// Menu command identifiers of Device > Upload.
constexpr int ID_UPLOAD_MODE1 = 32778; // .. 32782 for Mode5
constexpr int ID_UPLOAD_ALL = 32783;

// Asks the speaker for stored mode index (0..4) and decodes the dump into *decoded. Returns the
// query's LinkResult; LINK_OK only when the reply also decoded. *undecodable (when given) is set
// when a valid reply was not a mode dump (the result is then LINK_BAD_REPLY). *decoded is changed
// only on LINK_OK. Blocks the calling thread for up to about 16 s.
int QueryMode(CDownloadManage& device, int index, CData* decoded, bool* undecodable = nullptr);

// Reads mode index (0..4) back from the speaker into target. Returns 1 on success; otherwise 0,
// target unchanged and *message (when given) set to the text to show ("读取Mode %d 失败." or
// "解析Mode %d数据出现错误."). Blocks the calling thread for up to about 16 s.
int ReadMode(CDownloadManage& device, int index, CData* target, std::string* message);

// Reads one mode as ReadMode does: 1 read into target, 0 failed with *message set, -1 the user
// cancelled (nothing more is to be read or said).
using ModeReader = std::function<int(int index, CData* target, std::string* message)>;

// Device > Upload > Mode1..Mode5 or All, into modes[i] for mode i (the mode store in the
// program). Each message box text is handed to show() when it is due: every failure as it
// happens, then the closing text. When a mode is to become current, select(index) runs before
// the closing text is shown. Returns the index of the mode that becomes current, or -1 when the
// selection does not change. reader, when given, replaces ReadMode on device (the window reads
// on a worker thread behind a progress dialog).
int RunUploadCommand(CDownloadManage& device, int id, CData* modes[MODE_COUNT],
                     const std::function<void(const std::string&)>& show,
                     const std::function<void(int)>& select = {}, const ModeReader& reader = {});
