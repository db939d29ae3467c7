/*
 * Keeps one mode's parameters behind a mutex and converts them to and from parameter-file bytes,
 * the speaker's binary dump and a text report. Whole-set operations go through Snapshot and
 * Assign: they copy the fields out under the lock, work on that copy without it, and store a
 * complete set in one step. ParseDeviceFrame validates a frame before decoding it and clamps the
 * values that have a table range, whereas Serialize checks only the length. The mutex is not
 * recursive, so code that holds it must not call another locking method.
 */
#include "data.h"

#include "archive.h"
#include "paramtable.h"

#include <atomic>
#include <cassert>
#include <cstdarg>
#include <cstdio>

namespace {

// Rows are indexed by channel number and must stay in ChannelId order: band 2 of CH_LOW starts at
// 300 Hz.
const uint32_t kDefaultFreq[3][BAND_COUNT] = {
    {1500, 3000, 6000, 12000, 15000}, // High
    {80, 150, 300, 500, 800},         // Low
    {100, 800, 2000, 5000, 10000},    // Main
};

// The three index checks are used only inside asserts, so with NDEBUG nothing calls them;
// maybe_unused keeps that build free of warnings.
[[maybe_unused]] bool ValidChannel(int ch) {
    return ch >= 0 && ch <= 2;
}
[[maybe_unused]] bool ValidOut(int out) {
    return out == 0 || out == 1;
}
[[maybe_unused]] bool ValidBand(int band) {
    return band >= 0 && band < BAND_COUNT;
}

// NaN fails both comparisons and so passes through unchanged.
template <typename T> T ClampValue(T v, T lo, T hi) {
    if (v > hi)
        v = hi;
    if (v < lo)
        v = lo;
    return v;
}

// v clamped to kind's range in v's own type; NaN stays NaN.
template <typename T> T ClampTo(ParamKind kind, T v) {
    // The limits are converted to T before comparing, so an unsigned T needs a kind whose minimum
    // is not negative.
    return ClampValue<T>(v, T(MinOf(kind)), T(MaxOf(kind)));
}

// The default of kind, for parameters that all start at the same value.
template <typename T> T DefaultOf(ParamKind kind) {
    return T(RangeOf(kind).def);
}

// Formats into a fixed buffer, so one call adds at most 255 characters. vsnprintf returns the
// length the full text would have had, which is why the appended size is capped; on a formatting
// error it is negative and nothing is appended.
void AppendF(std::string& out, const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0)
        out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// Big-endian byte cursor over a mode dump; the caller has checked the dump's length.
class DumpCursor {
public:
    // The cursor does no bounds checks and each read advances it, so the calls must follow the
    // dump's field order exactly.
    explicit DumpCursor(const uint8_t* p) : m_p(p) {}
    uint8_t U8() { return *m_p++; }
    int8_t I8() { return int8_t(*m_p++); }
    uint16_t U16() {
        uint16_t v = uint16_t((m_p[0] << 8) | m_p[1]);
        m_p += 2;
        return v;
    }
    int16_t I16() { return int16_t(U16()); }
    // Signed tenths: bytes FF E7 are -25 and give -2.5. Dividing in double and narrowing once
    // yields the float nearest to the decimal value.
    float Tenths() { return float(double(I16()) / 10.0); }
    // Five bytes per band: frequency 2, boost 2, Q 1. Q is an unsigned byte of tenths, so 7 means
    // 0.7.
    EqBand Band() {
        EqBand b;
        b.freq = U16();
        b.boost = Tenths();
        b.q = float(double(U8()) / 10.0);
        return b;
    }
    CrossoverFilter Crossover() {
        CrossoverFilter f;
        f.type = U8();
        f.freq = U16();
        return f;
    }
    LimiterParams Limiter() {
        LimiterParams l;
        l.off = U8();
        l.level = Tenths();
        l.rmstc = U16();
        l.hold = U16();
        l.decay = U16();
        return l;
    }

private:
    const uint8_t* m_p;
};

} // namespace

CData::Fields CData::Defaults() {
    Fields f{};
    f.volume = DefaultOf<int32_t>(ParamKind::VOLUME);
    f.delay = DefaultOf<float>(ParamKind::DELAY);
    // Bits 2 and 3 are set; bits 6 and 7 are clear, so neither output starts with inverted
    // polarity.
    f.flags = 0x0C;
    for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < BAND_COUNT; ++b)
            f.eq[ch][b] = DefaultEqBand(ch, b);
    // The two outputs meet at 1000 Hz. The outer filters, the high channel's low-pass and the low
    // channel's high-pass, sit at the ends of the allowed frequency range.
    f.xover[CH_HIGH][0] = {XO_HP_BW48, 1000};
    f.xover[CH_HIGH][1] = {XO_LP_BW48, uint32_t(MaxOf(ParamKind::XO_FREQ))};
    f.xover[CH_LOW][0] = {XO_HP_BW48, uint32_t(MinOf(ParamKind::XO_FREQ))};
    f.xover[CH_LOW][1] = {XO_LP_BW48, 1000};
    f.gain[0] = f.gain[1] = DefaultOf<float>(ParamKind::GAIN);
    for (auto& l : f.limiter)
        l = {DefaultOf<uint32_t>(ParamKind::LIM_SWITCH), DefaultOf<float>(ParamKind::LIM_LEVEL),
             DefaultOf<uint32_t>(ParamKind::LIM_RMSTC), DefaultOf<uint32_t>(ParamKind::LIM_HOLD),
             DefaultOf<uint32_t>(ParamKind::LIM_DECAY)};
    f.spare = 4;
    return f;
}

CData::CData() : m_f(Defaults()) {}

// Only the fields are copied; a mutex cannot be, so the new object has its own.
CData::CData(const CData& other) : m_f(other.Snapshot()) {}

// The source's lock is released before this object's is taken, so two threads assigning a = b and
// b = a cannot deadlock. The self check matters too: without it, an edit made by another thread
// between the two steps would be overwritten with the older copy.
CData& CData::operator=(const CData& other) {
    if (this != &other)
        Assign(other.Snapshot());
    return *this;
}

CData::Fields CData::Snapshot() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_f;
}

void CData::Assign(const Fields& f) {
    std::lock_guard<std::mutex> g(m_lock);
    m_f = f;
}

// The range is a precondition here, checked by assert alone; unlike the equalizer, gain and
// limiter setters this one does not clamp.
void CData::SetVolume(int32_t v) {
    assert(Contains(ParamKind::VOLUME, v));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.volume = v;
}

int32_t CData::GetVolume() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.volume;
}

void CData::SetDelay(float d) {
    assert(Contains(ParamKind::DELAY, d));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.delay = d;
}

float CData::GetDelay() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.delay;
}

void CData::SetFlags(uint8_t b) {
    std::lock_guard<std::mutex> g(m_lock);
    m_f.flags = b;
}

uint8_t CData::GetFlags() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.flags;
}

// The read and the write happen under one lock, so two threads switching different bits cannot
// lose each other's change, as GetFlags followed by SetFlags could. Any nonzero v sets the bit:
// 0x0C with bit 6 set becomes 0x4C.
void CData::SetFlag(int bit, int v) {
    assert(bit >= 0 && bit <= 7);
    std::lock_guard<std::mutex> g(m_lock);
    if (v)
        m_f.flags = uint8_t(m_f.flags | (1u << bit));
    else
        m_f.flags = uint8_t(m_f.flags & ~(1u << bit));
}

int CData::GetFlag(int bit) const {
    assert(bit >= 0 && bit <= 7);
    std::lock_guard<std::mutex> g(m_lock);
    return (m_f.flags >> bit) & 1;
}

// Works on the caller's own copy and takes no lock, so setters can run it before locking and
// ParseDeviceFrame can run it on a local set.
void CData::ClampEqBand(EqBand& b) {
    b.freq = ClampTo(ParamKind::EQ_FREQ, b.freq);
    b.boost = ClampTo(ParamKind::EQ_BOOST, b.boost);
    b.q = ClampTo(ParamKind::EQ_Q, b.q);
}

void CData::SetEqBand(int ch, int band, uint32_t freq, float boost, float q) {
    assert(ValidChannel(ch) && ValidBand(band));
    EqBand b{freq, boost, q};
    ClampEqBand(b);
    std::lock_guard<std::mutex> g(m_lock);
    m_f.eq[ch][band] = b;
}

EqBand CData::GetEqBand(int ch, int band) const {
    assert(ValidChannel(ch) && ValidBand(band));
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.eq[ch][band];
}

EqBand CData::DefaultEqBand(int ch, int band) {
    assert(ValidChannel(ch) && ValidBand(band));
    return EqBand{kDefaultFreq[ch][band], DefaultOf<float>(ParamKind::EQ_BOOST),
                  DefaultOf<float>(ParamKind::EQ_Q)};
}

void CData::ResetEqBand(int ch, int band) {
    EqBand b = DefaultEqBand(ch, band);
    std::lock_guard<std::mutex> g(m_lock);
    m_f.eq[ch][band] = b;
}

// Only the frequency is clamped. An unknown type code is kept as given and shows up as "Unknown"
// in the report.
void CData::SetCrossover(int out, int filter, int32_t type, uint32_t freq) {
    assert(ValidOut(out) && ValidOut(filter));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.xover[out][filter] = {type, ClampTo(ParamKind::XO_FREQ, freq)};
}

CrossoverFilter CData::GetCrossover(int out, int filter) const {
    assert(ValidOut(out) && ValidOut(filter));
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.xover[out][filter];
}

void CData::SetGain(int out, float gv) {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.gain[out] = ClampTo(ParamKind::GAIN, gv);
}

float CData::GetGain(int out) const {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.gain[out];
}

// The off field has no range here and is left as it is.
void CData::ClampLimiter(LimiterParams& l) {
    l.level = ClampTo(ParamKind::LIM_LEVEL, l.level);
    l.rmstc = ClampTo(ParamKind::LIM_RMSTC, l.rmstc);
    l.hold = ClampTo(ParamKind::LIM_HOLD, l.hold);
    l.decay = ClampTo(ParamKind::LIM_DECAY, l.decay);
}

void CData::SetLimiter(int out, const LimiterParams& lim) {
    assert(ValidOut(out));
    LimiterParams l = lim;
    ClampLimiter(l);
    std::lock_guard<std::mutex> g(m_lock);
    m_f.limiter[out] = l;
}

LimiterParams CData::GetLimiter(int out) const {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.limiter[out];
}

void CData::SetLimiterOff(int out, uint32_t v) {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.limiter[out].off = v;
}

// The clamp runs in double before narrowing, so a value too large for float never reaches the
// conversion.
void CData::SetLimiterLevel(int out, double x) {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.limiter[out].level = float(ClampTo(ParamKind::LIM_LEVEL, x));
}

void CData::SetLimiterRmstc(int out, uint32_t x) {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.limiter[out].rmstc = ClampTo(ParamKind::LIM_RMSTC, x);
}

void CData::SetLimiterHold(int out, uint32_t x) {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.limiter[out].hold = ClampTo(ParamKind::LIM_HOLD, x);
}

void CData::SetLimiterDecay(int out, uint32_t x) {
    assert(ValidOut(out));
    std::lock_guard<std::mutex> g(m_lock);
    m_f.limiter[out].decay = ClampTo(ParamKind::LIM_DECAY, x);
}

uint8_t CData::GetSpare() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_f.spare;
}

bool CData::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The lock is held only while copying, not during the archive writes, and the file still
        // gets one consistent set.
        const Fields f = Snapshot();
        // Negative volumes travel as two's complement: -20 is written as 0xFFFFFFEC and the cast
        // on loading restores it.
        ar.WriteU32(uint32_t(f.volume));
        ar.WriteF32(f.delay);
        ar.WriteU8(f.flags);
        for (const auto& ch : f.eq)
            for (const EqBand& b : ch) {
                ar.WriteU32(b.freq);
                ar.WriteF32(b.boost);
                ar.WriteF32(b.q);
            }
        for (const auto& out : f.xover)
            for (const CrossoverFilter& x : out) {
                // The type takes one byte in the file; the CrossoverType codes, 2 to 23, fit.
                ar.WriteU8(uint8_t(x.type));
                ar.WriteU32(x.freq);
            }
        ar.WriteF32(f.gain[0]);
        ar.WriteF32(f.gain[1]);
        for (const LimiterParams& l : f.limiter) {
            ar.WriteU32(l.off);
            ar.WriteF32(l.level);
            ar.WriteU32(l.rmstc);
            ar.WriteU32(l.hold);
            ar.WriteU32(l.decay);
        }
        ar.WriteU8(f.spare);
        return true;
    }

    // One length check up front covers every read below, so their results need no testing. The
    // size is 9 bytes for volume, delay and flags, 15 bands of 12, 4 filters of 5, 8 for the
    // gains, 2 limiters of 20 and 1 spare: 258. A changed field must be changed in both branches
    // and in kSerializedSize.
    if (ar.Remaining() < kSerializedSize) {
        ar.Skip(ar.Remaining() + 1); // marks the archive failed
        return false;
    }
    Fields f{};
    uint32_t u;
    ar.ReadU32(u);
    f.volume = int32_t(u);
    ar.ReadF32(f.delay);
    ar.ReadU8(f.flags);
    for (auto& ch : f.eq)
        for (EqBand& b : ch) {
            ar.ReadU32(b.freq);
            ar.ReadF32(b.boost);
            ar.ReadF32(b.q);
        }
    for (auto& out : f.xover)
        for (CrossoverFilter& x : out) {
            uint8_t t;
            ar.ReadU8(t);
            x.type = t;
            ar.ReadU32(x.freq);
        }
    ar.ReadF32(f.gain[0]);
    ar.ReadF32(f.gain[1]);
    for (LimiterParams& l : f.limiter) {
        ar.ReadU32(l.off);
        ar.ReadF32(l.level);
        ar.ReadU32(l.rmstc);
        ar.ReadU32(l.hold);
        ar.ReadU32(l.decay);
    }
    ar.ReadU8(f.spare);
    Assign(f);
    return true;
}

int CData::ParseDeviceFrame(const uint8_t* frame, size_t size) {
    constexpr size_t kDumpSize = 120;
    // Four bytes are the least that holds the length byte, frame[2], which has to be read before
    // the full size can be checked.
    if (frame == nullptr || size < 4)
        return 0;
    const unsigned L = frame[2];
    // Every frame of the protocol has L below 128, and a dump needs all of its 120 bytes.
    if (L >= 128 || L + 4u < kDumpSize || size < L + 4u)
        return 0;
    // The checksum is the complement of the byte sum modulo 256, taken from the command byte at
    // index 3 through the last payload byte. A sum of 0x134 is kept as 0x34 and needs 0xCB. The
    // cast on ~sum is required because the operand is promoted to int and would otherwise compare
    // as a negative number.
    uint8_t sum = 0;
    for (unsigned i = 3; i <= 2 + L; ++i)
        sum = uint8_t(sum + frame[i]);
    if (uint8_t(~sum) != frame[3 + L])
        return 0;
    if (frame[3] != 0x0F)
        return 0;

    // Skips two header bytes, length, command and address. The fields below use 114 bytes, indexes
    // 5 to 118, which leaves index 119 for the checksum when L is 116.
    DumpCursor c(frame + 5);
    // Read only to step past it; the caller decides which object receives the dump.
    c.U8(); // mode number
    // Volume and delay have no clamping setters; a value the speaker should never send is
    // brought into the range the panels can show rather than stored as is.
    int32_t volume = ClampTo<int32_t>(ParamKind::VOLUME, c.I8());
    float delay = ClampTo(ParamKind::DELAY, float(double(c.U16()) / 10.0));
    uint8_t flags = c.U8();
    EqBand mainEq[BAND_COUNT];
    for (EqBand& b : mainEq)
        b = c.Band();
    CrossoverFilter xo[2][2];
    float gain[2];
    for (int out = 0; out < 2; ++out) {
        xo[out][0] = c.Crossover();
        xo[out][1] = c.Crossover();
        gain[out] = c.Tenths();
    }
    EqBand outEq[2][BAND_COUNT];
    for (auto& ch : outEq)
        for (EqBand& b : ch)
            b = c.Band();
    // Braced initialisers are evaluated left to right, so the high channel's limiter is read
    // first, as the dump has it.
    LimiterParams lim[2] = {c.Limiter(), c.Limiter()};

    // Starting from the current set preserves the spare byte, which the dump does not carry.
    Fields f = Snapshot();
    f.volume = volume;
    f.delay = delay;
    f.flags = flags;
    // The dump sends the main bands first and then high and low, while the array is indexed high,
    // low, main.
    for (int b = 0; b < BAND_COUNT; ++b) {
        f.eq[CH_MAIN][b] = mainEq[b];
        f.eq[CH_HIGH][b] = outEq[0][b];
        f.eq[CH_LOW][b] = outEq[1][b];
    }
    for (auto& ch : f.eq)
        for (EqBand& b : ch)
            ClampEqBand(b);
    for (int out = 0; out < 2; ++out) {
        for (int k = 0; k < 2; ++k)
            f.xover[out][k] = {xo[out][k].type, ClampTo(ParamKind::XO_FREQ, xo[out][k].freq)};
        f.gain[out] = ClampTo(ParamKind::GAIN, gain[out]);
        f.limiter[out] = lim[out];
        ClampLimiter(f.limiter[out]);
    }
    Assign(f);
    return 1;
}

const char* CrossoverTypeName(int32_t code) {
    switch (code) {
    case XO_HP_BYPASS:
    case XO_LP_BYPASS:
        return "Bypass";
    case XO_HP_BW12:
    case XO_LP_BW12:
        return "Butterworth 12";
    case XO_HP_BW24:
    case XO_LP_BW24:
        return "Butterworth 24";
    case XO_HP_BW36:
    case XO_LP_BW36:
        return "Butterworth 36";
    case XO_HP_BW48:
    case XO_LP_BW48:
        return "Butterworth 48";
    default:
        return "Unknown";
    }
}

// The lambdas append to s and read only the snapshot, so an edit during the build cannot mix old
// and new values.
std::string CData::BuildReport() const {
    const Fields f = Snapshot();
    std::string s;
    // The caller supplies the fifth band's format because the main channel prints "q=" where the
    // outputs print "Q=". Each format must take one int and two doubles, in that order.
    auto bandLines = [&](int ch, const char* lastFormat) {
        static const char* const kFormats[4] = {
            "EQ 1: freq=%d Hz\t\tgain=%0.1f dB\tQ=%0.1f\r\n",
            "EQ 2: freq=%d Hz\t\tgain=%0.1f dB\tQ=%0.1f\r\n",
            "EQ 3: freq=%d Hz\t\tgain=%0.1f dB\tQ=%0.1f\r\n",
            "EQ 4: freq=%d Hz\t\tgain=%0.1f dB\tQ=%0.1f\r\n",
        };
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand& e = f.eq[ch][b];
            AppendF(s, b < 4 ? kFormats[b] : lastFormat, int(e.freq), double(e.boost), double(e.q));
        }
    };
    // out serves as both output index and channel number, which works because CH_HIGH is 0 and
    // CH_LOW is 1.
    auto outChannel = [&](int out, int flagBit) {
        AppendF(s, "Reverse=%s\t", ((f.flags >> flagBit) & 1) ? "Yes" : "No");
        AppendF(s, "gain=%0.1f dB\r\n", double(f.gain[out]));
        bandLines(out, "EQ 5: freq=%d Hz\t\tgain=%0.1f dB\tQ=%0.1f\r\n");
        AppendF(s, "Crossover 1:freq=%d Hz\tmode=", int(f.xover[out][0].freq));
        s += CrossoverTypeName(f.xover[out][0].type);
        s += "\r\n";
        AppendF(s, "Crossover 2:freq=%d Hz\tmode=", int(f.xover[out][1].freq));
        s += CrossoverTypeName(f.xover[out][1].type);
        s += "\r\n";
        const LimiterParams& l = f.limiter[out];
        s += l.off == 0 ? "Limiter: SW=On  " : "Limiter: SW=Off  ";
        AppendF(s, "Level=%0.1f dB   Rmstc=%d dB/s\tHold=%d ms\tDecay=%d dB/s\r\n", double(l.level),
                int(l.rmstc), int(l.hold), int(l.decay));
    };

    s += "Main Channel:\r\n";
    AppendF(s, "Volume:%d dB\t\t", f.volume);
    AppendF(s, "Delay:%0.1f ms\r\n", double(f.delay));
    bandLines(CH_MAIN, "EQ 5: freq=%d Hz\t\tgain=%0.1f dB\tq=%0.1f\r\n");
    s += "High Channel:\t";
    outChannel(CH_HIGH, FLAG_INVERT_HIGH);
    s += "Low Channel:\t";
    outChannel(CH_LOW, FLAG_INVERT_LOW);
    return s;
}

// Each report already ends with CR LF, so the extra one leaves a blank line between modes. Every
// mode is locked separately: each is consistent in itself, but the five are not frozen together.
std::string BuildModesReport(const CData modes[MODE_COUNT]) {
    std::string text;
    for (int i = 0; i < MODE_COUNT; ++i) {
        if (i > 0)
            text += "\r\n";
        AppendF(text, "Mode %d:\r\n", i + 1);
        text += modes[i].BuildReport();
    }
    return text;
}
