#pragma once
// Integer-only sound synthesis for the sample's sounds: the same bytes on every machine and
// compiler (no floating point, no libm), so the repository's digests only change when a sound
// does. Mono, 16-bit, 44100 Hz: the desktop mixer's rate, so nothing is resampled.
#include <cstdint>
#include <string>
#include <vector>

namespace soundgen {

constexpr int kRate = 44100;

// Samples in a 32-bit accumulator (clipped to 16 bits when written).
using Track = std::vector<int32_t>;

// One sine sample: phase is a whole turn in 2^32 steps; amplitude 32767 at 1.0.
int32_t sine(uint32_t phase);
// Phase after n samples of a tone at hz/den Hz, exact, so a tone of a whole number of
// cycles loops without a seam.
uint32_t phaseAt(uint64_t n, uint64_t hz, uint64_t den = 1);

// Adds a tone to `t` from sample `at` for `len` samples: `harmonics` sines at 1x, 2x, ... the
// frequency with the given levels (per mille of full scale), shaped by an attack of `attack`
// samples and an exponential decay that halves the level every `halfLife` samples (0: none).
struct Tone {
    uint64_t hz = 440, den = 1;
    std::vector<int> levels{500};
    int attack = 0;
    int halfLife = 0;
    // Pitch glide: the frequency falls by this many Hz over the length (0: steady).
    int64_t glide = 0;
};
void addTone(Track& t, size_t at, size_t len, const Tone& tone);

// Adds white noise (a fixed xorshift sequence) with the same attack and decay as a tone.
void addNoise(Track& t, size_t at, size_t len, int level, int attack, int halfLife, uint32_t seed);

// Scales every sample by permille / 1000.
void scale(Track& t, int permille);

// RIFF WAVE, PCM, one channel, 16 bits, kRate.
std::string wav(const Track& t);

} // namespace soundgen
