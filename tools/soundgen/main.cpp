// tarnwick-soundgen: makes the sample's sounds from code at build time, the same bytes on
// every run and machine.
//
//   tarnwick-soundgen --out DIR
//
// Writes spin.wav (the reels turning; loops without a seam), reel_stop.wav (one reel
// landing), win.wav (a win), button.wav (a button press), coins.wav (coins credited) and
// lobby_music.wav (the lobby's music; loops without a seam).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Synth.h"
#include "ToolOptions.h"

namespace {

using soundgen::kRate;
using soundgen::Tone;
using soundgen::Track;

constexpr size_t ms(size_t n) { return n * kRate / 1000; }

// 0.4 s that loops: a low hum of whole cycles (110 Hz: 44 of them, 55 Hz: 22) under six
// ticks, one for each symbol passing, the same in every sixth of the loop.
Track spin() {
    const size_t len = ms(400);
    Track t(len, 0);
    soundgen::addTone(t, 0, len, Tone{110, 1, {120, 60, 30}});
    soundgen::addTone(t, 0, len, Tone{55, 1, {90}});
    const size_t tick = len / 6;
    for (int k = 0; k < 6; ++k) {
        soundgen::addNoise(t, k * tick, tick, 260, 40, 220, 0x5EED0u + 1);  // the same tick each time
        soundgen::addTone(t, k * tick, tick, Tone{1800, 1, {110}, 20, 180});
    }
    return t;
}

// A reel landing: a short knock falling in pitch, with a click on top.
Track reelStop() {
    Track t;
    soundgen::addTone(t, 0, ms(180), Tone{180, 1, {520, 150}, 30, ms(30), 90});
    soundgen::addNoise(t, 0, ms(25), 260, 10, ms(4), 0xC0FFEEu);
    return t;
}

// A win: a rising arpeggio of bells (C5 E5 G5 C6), then the chord rings out.
Track win() {
    Track t;
    const uint64_t notes[] = {52325, 65926, 78399, 104650};  // in 1/100 Hz
    for (int k = 0; k < 4; ++k)
        soundgen::addTone(t, k * ms(110), ms(1900) - k * ms(110), Tone{notes[k], 100, {300, 90, 60, 25}, 60, ms(200)});
    return t;
}

// A button: a short bright blip.
Track button() {
    Track t;
    soundgen::addTone(t, 0, ms(110), Tone{1320, 1, {450, 120}, 20, ms(12)});
    soundgen::addTone(t, 0, ms(110), Tone{660, 1, {250}, 20, ms(15)});
    return t;
}

// A credit: coins poured out, bright pings that fall in pitch over a short ring.
Track coins() {
    Track t;
    const uint64_t pings[] = {3520, 3136, 3729, 2794, 3322, 2637, 3136, 2349};  // Hz
    for (int k = 0; k < 8; ++k)
        soundgen::addTone(t, k * ms(55), ms(420), Tone{pings[k], 1, {260, 0, 110, 0, 60}, 15, ms(70)});
    soundgen::addTone(t, 8 * ms(55), ms(900), Tone{2093, 1, {300, 0, 120, 0, 50}, 20, ms(160)});
    return t;
}

// Mixes a tone into a loop, the part past its end wrapping round to the start, so the loop
// has no seam however late its last notes ring.
void addLooped(Track& loop, size_t at, size_t len, const Tone& tone) {
    Track note;
    soundgen::addTone(note, 0, len, tone);
    for (size_t i = 0; i < note.size(); ++i) loop[(at + i) % loop.size()] += note[i];
}

// The lobby's music: eight seconds at 120 beats a minute that loop, C - Am - F - G with a bass,
// an arpeggio of bells, a tune over it and a soft hi-hat.
Track lobbyMusic() {
    const size_t beat = kRate / 2, bar = 4 * beat, eighth = beat / 2;
    Track t(4 * bar, 0);
    // In 1/100 Hz: bass root, then the chord's arpeggio from below.
    struct Chord {
        uint64_t bass;
        uint64_t notes[4];
    };
    const Chord chords[] = {
        {6541, {26163, 32963, 39200, 52325}},  // C: C2; C4 E4 G4 C5
        {5500, {22000, 26163, 32963, 44000}},  // Am: A1; A3 C4 E4 A4
        {8731, {17461, 22000, 26163, 34923}},  // F: F2; F3 A3 C4 F4
        {9800, {19600, 24694, 29366, 39200}},  // G: G2; G3 B3 D4 G4
    };
    for (int c = 0; c < 4; ++c) {
        const size_t start = c * bar;
        const Chord& ch = chords[c];
        for (int b = 0; b < 4; ++b) {
            const uint64_t hz = b == 2 ? ch.bass * 3 / 2 : ch.bass;  // the fifth on the third beat
            addLooped(t, start + b * beat, beat, Tone{hz * 2, 100, {340, 160, 60}, 200, ms(260)});
        }
        const int order[] = {0, 1, 2, 3, 2, 1, 2, 3};
        for (int e = 0; e < 8; ++e)
            addLooped(t, start + e * eighth, 3 * eighth, Tone{ch.notes[order[e]], 100, {150, 40, 30, 12}, 60, ms(180)});
        for (int e = 0; e < 8; ++e)
            if (e % 2) soundgen::addNoise(t, start + e * eighth, ms(60), 70, 10, ms(12), 0xC0C0A + static_cast<uint32_t>(c));
    }
    // The tune: (note in 1/100 Hz or 0 for a rest, length in eighths), one phrase a bar.
    const uint64_t E5 = 65926, D5 = 58733, C5 = 52325, G5 = 78399, A5 = 88000, F5 = 69846, B4 = 49388;
    const std::pair<uint64_t, int> tune[] = {
        {E5, 2}, {G5, 2}, {E5, 1}, {D5, 1}, {C5, 2},   // over C
        {C5, 2}, {E5, 2}, {A5, 3}, {0, 1},             // over Am
        {A5, 2}, {F5, 2}, {C5, 1}, {D5, 1}, {F5, 2},   // over F
        {G5, 2}, {D5, 2}, {B4, 2}, {D5, 2},            // over G
    };
    size_t at = 0;
    for (const auto& [hz, eighths] : tune) {
        const size_t len = static_cast<size_t>(eighths) * eighth;
        if (hz) addLooped(t, at, len + eighth, Tone{hz, 100, {200, 70, 30}, 120, ms(300)});
        at += len;
    }
    return t;
}

bool write(const std::filesystem::path& path, const Track& t) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string data = soundgen::wav(t);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) std::fprintf(stderr, "tarnwick-soundgen: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    std::string out;
    tools::OptionParser p("tarnwick-soundgen",
                          "usage: tarnwick-soundgen --out DIR\n"
                          "Writes the sample's sounds into DIR: spin.wav, reel_stop.wav, win.wav, button.wav,\n"
                          "coins.wav, lobby_music.wav.\n"
                          "  --out DIR     where the sounds go (made if missing)\n"
                          "  --help, -h    this text\n"
                          "  --version     this program's version\n"
                          "Options take their value as --name VALUE or --name=VALUE. Exit code: 0, 1 when a\n"
                          "file cannot be written, 2 for bad usage.\n");
    p.value("--out", out);
    if (int rc = p.parse(argc, argv); rc >= 0) return rc;
    if (!p.arguments().empty()) return p.mistake("unexpected argument " + p.arguments()[0]);
    if (out.empty()) return p.mistake("--out DIR is required");
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const std::filesystem::path dir(out);
    // Levels leave room for several at once: the loop, a knock and a button stay under full scale.
    struct Sound {
        const char* name;
        Track track;
        int level;  // per mille
    };
    Sound sounds[] = {{"spin.wav", spin(), 550},     {"reel_stop.wav", reelStop(), 550}, {"win.wav", win(), 700},
                      {"button.wav", button(), 550}, {"coins.wav", coins(), 600},        {"lobby_music.wav", lobbyMusic(), 450}};
    bool ok = true;
    for (Sound& s : sounds) {
        soundgen::scale(s.track, s.level);
        ok = write(dir / s.name, s.track) && ok;
    }
    return ok ? 0 : 1;
}
