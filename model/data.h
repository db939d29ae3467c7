#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CArchive;

// Channel numbers: index the parameter arrays and form the low four bits of a frame's address.
enum ChannelId : int { CH_HIGH = 0, CH_LOW = 1, CH_MAIN = 2 };

constexpr int MODE_COUNT = 5;
constexpr int BAND_COUNT = 5;

// Crossover filter type codes. Filter 0 is the high-pass, filter 1 the low-pass.
enum CrossoverType : int {
    XO_HP_BYPASS = 2,
    XO_HP_BW12 = 7,
    XO_HP_BW24 = 8,
    XO_HP_BW36 = 9,
    XO_HP_BW48 = 10,
    XO_LP_BYPASS = 15,
    XO_LP_BW12 = 20,
    XO_LP_BW24 = 21,
    XO_LP_BW36 = 22,
    XO_LP_BW48 = 23,
};

// Bits of the flags byte; the same numbers name the polarity switches on the wire.
constexpr int FLAG_INVERT_HIGH = 6;
constexpr int FLAG_INVERT_LOW = 7;

// The ranges of the fields below are the rows of paramtable.h named beside them.
struct EqBand {
    uint32_t freq; // Hz, ParamKind::EQ_FREQ
    float boost;   // dB, ParamKind::EQ_BOOST
    float q;       // ParamKind::EQ_Q
};

struct CrossoverFilter {
    int32_t type;  // one of the CrossoverType codes (stored unchecked)
    uint32_t freq; // Hz, ParamKind::XO_FREQ
};

struct LimiterParams {
    uint32_t off;   // 0 = limiter active, 1 = switched off
    float level;    // dB, ParamKind::LIM_LEVEL
    uint32_t rmstc; // dB/s, ParamKind::LIM_RMSTC
    uint32_t hold;  // ms, ParamKind::LIM_HOLD
    uint32_t decay; // dB/s, ParamKind::LIM_DECAY
};

// One mode's complete parameter set.
//
// Every accessor takes the object's own lock, so a worker thread may read a mode while the UI
// thread edits it; each getter returns a consistent copy of the value it names.
class CData {
public:
    CData();
    CData(const CData& other);
    CData& operator=(const CData& other);

    void Copy(const CData& other) { *this = other; }

    void SetVolume(int32_t v);
    int32_t GetVolume() const;
    void SetDelay(float d);
    float GetDelay() const;

    void SetFlags(uint8_t b);
    uint8_t GetFlags() const;
    void SetFlag(int bit, int v);
    int GetFlag(int bit) const;

    void SetEqBand(int ch, int band, uint32_t freq, float boost, float q);
    EqBand GetEqBand(int ch, int band) const;
    static EqBand DefaultEqBand(int ch, int band);
    void ResetEqBand(int ch, int band);

    void SetCrossover(int out, int filter, int32_t type, uint32_t freq);
    CrossoverFilter GetCrossover(int out, int filter) const;

    void SetGain(int out, float g);
    float GetGain(int out) const;

    void SetLimiter(int out, const LimiterParams& lim);
    LimiterParams GetLimiter(int out) const;
    void SetLimiterOff(int out, uint32_t v);
    void SetLimiterLevel(int out, double x);
    void SetLimiterRmstc(int out, uint32_t x);
    void SetLimiterHold(int out, uint32_t x);
    void SetLimiterDecay(int out, uint32_t x);

    uint8_t GetSpare() const;

    // Writes the 258 object bytes when the archive stores, reads them (unclamped) when it loads.
    // Returns false when a loading archive ran out of bytes; the fields are then unchanged.
    bool Serialize(CArchive& ar);

    // Decodes a mode dump received from the speaker. frame points at the first header byte and
    // size is the number of bytes received. Returns 1 when the frame is an intact mode dump and
    // has been decoded into this set, 0 otherwise (nothing changed then).
    int ParseDeviceFrame(const uint8_t* frame, size_t size);

    // Text report of this mode, lines ended by CR LF.
    std::string BuildReport() const;

    // Bytes of the object data as written to a parameter file.
    static constexpr size_t kSerializedSize = 258;

private:
    struct Fields {
        int32_t volume;
        float delay;
        uint8_t flags;
        EqBand eq[3][BAND_COUNT];
        CrossoverFilter xover[2][2];
        float gain[2];
        LimiterParams limiter[2];
        uint8_t spare;
    };

    static Fields Defaults();
    Fields Snapshot() const;
    void Assign(const Fields& f);

    static void ClampEqBand(EqBand& b);
    static void ClampLimiter(LimiterParams& l);

    mutable std::mutex m_lock;
    Fields m_f;
};

// Type name of a crossover code as the report and the panels show it.
const char* CrossoverTypeName(int32_t code);

// Clipboard text of all five modes: "Mode 1:\r\n" + report 1 + "\r\nMode 2:\r\n" + ...
std::string BuildModesReport(const CData modes[MODE_COUNT]);
