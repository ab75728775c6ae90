#include "Synth.h"

#include <algorithm>

namespace soundgen {

namespace {

// The per-sample factor (in 2^-24) that halves a level every `halfLife` samples: the root has
// no integer formula, so it is found by bisection. 1.0 for no decay.
uint32_t decayFactor(int halfLife) {
    if (halfLife <= 0) return 1u << 24;
    // The smallest k with k^halfLife >= 1/2; k^n grows with k.
    uint32_t lo = 0, hi = 1u << 24;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        uint64_t v = 1u << 24;
        for (int i = 0; i < halfLife && v >= (1u << 23); ++i) v = (v * mid) >> 24;
        if (v >= (1u << 23)) hi = mid;
        else lo = mid;
    }
    return hi;
}

// A level (2^-24 of full) that rises linearly over `attack` samples, then decays.
class Envelope {
public:
    Envelope(int attack, int halfLife) : attack_(attack), factor_(decayFactor(halfLife)) {}
    // Level of the next sample, 0 .. 1 << 24.
    uint32_t next() {
        uint32_t v = level_;
        if (n_ < attack_) v = static_cast<uint32_t>((static_cast<uint64_t>(level_) * (n_ + 1)) / attack_);
        else level_ = static_cast<uint32_t>((static_cast<uint64_t>(level_) * factor_) >> 24);
        ++n_;
        return v;
    }

private:
    int attack_;
    uint32_t factor_;
    uint32_t level_ = 1u << 24;
    int n_ = 0;
};

} // namespace

int32_t sine(uint32_t phase) {
    // Bhaskara's approximation on each half turn: 16 u (1 - u) / (5 - 4 u (1 - u)), u in [0, 1),
    // within 0.2 % of a sine, in integers.
    const bool negative = phase >= 0x80000000u;
    const int64_t u = (phase & 0x7FFFFFFFu) >> 15;  // 0 .. 65535 over the half turn
    const int64_t p = u * (65536 - u);                 // u (1 - u) in 2^-32
    const int64_t v = (16 * p * 32767) / ((5LL << 32) - 4 * p);
    return static_cast<int32_t>(negative ? -v : v);
}

uint32_t phaseAt(uint64_t n, uint64_t hz, uint64_t den) {
    // (n * hz / den / kRate) turns; only the fraction matters, so reduce before shifting.
    const uint64_t perTurn = static_cast<uint64_t>(kRate) * den;
    const uint64_t whole = n * hz;
    return static_cast<uint32_t>(((whole % perTurn) << 32) / perTurn);
}

void addTone(Track& t, size_t at, size_t len, const Tone& tone) {
    if (t.size() < at + len) t.resize(at + len, 0);
    Envelope env(tone.attack, tone.halfLife);
    uint32_t glidePhase = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint64_t e = env.next();
        int64_t sum = 0;
        uint32_t base;
        if (tone.glide == 0) {
            base = phaseAt(i, tone.hz, tone.den);
        } else {
            // The frequency at sample i, in 1/1000 Hz, integrated step by step.
            const int64_t mhz = static_cast<int64_t>(tone.hz * 1000 / tone.den) -
                                tone.glide * 1000 * static_cast<int64_t>(i) / static_cast<int64_t>(len);
            glidePhase += static_cast<uint32_t>((static_cast<uint64_t>(std::max<int64_t>(mhz, 0)) << 32) /
                                                (static_cast<uint64_t>(kRate) * 1000));
            base = glidePhase;
        }
        for (size_t h = 0; h < tone.levels.size(); ++h)
            sum += static_cast<int64_t>(sine(base * static_cast<uint32_t>(h + 1))) * tone.levels[h] / 1000;
        t[at + i] += static_cast<int32_t>((sum * static_cast<int64_t>(e)) >> 24);
    }
}

void addNoise(Track& t, size_t at, size_t len, int level, int attack, int halfLife, uint32_t seed) {
    if (t.size() < at + len) t.resize(at + len, 0);
    Envelope env(attack, halfLife);
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < len; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const int64_t s = static_cast<int64_t>(static_cast<int16_t>(x & 0xFFFF)) * level / 1000;
        t[at + i] += static_cast<int32_t>((s * static_cast<int64_t>(env.next())) >> 24);
    }
}

void scale(Track& t, int permille) {
    for (int32_t& s : t) s = static_cast<int32_t>(static_cast<int64_t>(s) * permille / 1000);
}

std::string wav(const Track& t) {
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](uint32_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const uint32_t data = static_cast<uint32_t>(t.size() * 2);
    out += "RIFF";
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(kRate * 2);  // bytes per second
    u16(2);          // bytes per frame
    u16(16);
    out += "data";
    u32(data);
    for (int32_t s : t) u16(static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int32_t>(s, -32768, 32767))));
    return out;
}

} // namespace soundgen
