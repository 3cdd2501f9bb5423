#include "platform/system/beep.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/system/guarded.hpp"

namespace sys {
namespace {

Guarded<std::function<void()>> g_bell;
Guarded<std::function<void(double, double)>> g_beeper;

constexpr unsigned kRate = 48000;
constexpr double kMaxSeconds = 10.0;
constexpr double kAmplitude = 0.5 * 32767;
constexpr double kFadeSeconds = 0.005;  // soft edges, no click

// A machine without sound would otherwise print ALSA's complaints on every beep.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Owns an open PCM.
struct Pcm {
    snd_pcm_t* handle = nullptr;
    ~Pcm() {
        if (handle) snd_pcm_close(handle);
    }
};

// False when no sound device could be opened and set up.
bool PlayTone(double hz, double seconds) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(SilentAlsaError); });

    Pcm pcm;
    // Opened non-blocking so a device held by someone else fails at once
    // instead of stalling the caller; the writes then block as usual.
    if (snd_pcm_open(&pcm.handle, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm.handle = nullptr;
        return false;
    }
    if (snd_pcm_nonblock(pcm.handle, 0) < 0) return false;
    if (snd_pcm_set_params(pcm.handle, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                           100000) < 0)
        return false;

    const long total = std::lround(std::min(seconds, kMaxSeconds) * kRate);
    const double fade = kFadeSeconds * kRate;
    const double step = 2 * std::numbers::pi * hz / kRate;
    std::array<std::int16_t, 1024> chunk{};
    for (long done = 0; done < total;) {
        const long count = std::min<long>(static_cast<long>(chunk.size()), total - done);
        for (long i = 0; i < count; ++i) {
            const long n = done + i;
            const double edge = std::min({1.0, n / fade, (total - n) / fade});
            chunk[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>(std::lround(kAmplitude * edge * std::sin(step * static_cast<double>(n))));
        }
        long offset = 0;
        while (offset < count) {
            const snd_pcm_sframes_t written =
                snd_pcm_writei(pcm.handle, chunk.data() + offset, static_cast<snd_pcm_uframes_t>(count - offset));
            if (written < 0) {
                // An underrun or a suspend is recoverable; anything else ends the tone.
                if (snd_pcm_recover(pcm.handle, static_cast<int>(written), 1) < 0) return true;
                continue;
            }
            if (written == 0) return true;  // the device takes nothing more
            offset += written;
        }
        done += count;
    }
    snd_pcm_drain(pcm.handle);
    return true;
}

}  // namespace

void Beep(double frequencyHz, double seconds) {
    if (const auto beeper = g_beeper.get()) {
        beeper(frequencyHz, seconds);
        return;
    }
    if (!(frequencyHz > 0) || !(seconds > 0)) return;
    if (PlayTone(frequencyHz, seconds)) return;
    if (const auto bell = g_bell.get()) bell();
}

void SetBellFallback(std::function<void()> bell) { g_bell.set(std::move(bell)); }

void SetBeeper(std::function<void(double hz, double seconds)> beeper) { g_beeper.set(std::move(beeper)); }

}  // namespace sys
