// tarnwick-soundgen: makes the sample's sounds from code at build time, the same bytes on
// every run and machine.
//
//   tarnwick-soundgen --out DIR
//
// Writes spin.wav (the reels turning; loops without a seam), reel_stop.wav (one reel
// landing), win.wav (a win) and button.wav (a button press).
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
                          "Writes the sample's sounds into DIR: spin.wav, reel_stop.wav, win.wav, button.wav.\n"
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
    Sound sounds[] = {{"spin.wav", spin(), 550}, {"reel_stop.wav", reelStop(), 550}, {"win.wav", win(), 700},
                      {"button.wav", button(), 550}};
    bool ok = true;
    for (Sound& s : sounds) {
        soundgen::scale(s.track, s.level);
        ok = write(dir / s.name, s.track) && ok;
    }
    return ok ? 0 : 1;
}
