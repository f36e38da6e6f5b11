#!/bin/sh
# Makes the audio engine's test files in tests/fixtures/audio: pure tones as
# Ogg Vorbis (good voices) and a set of bad files. The results are committed;
# run this again only to change them. Needs /usr/bin/python3 with numpy,
# oggenc (vorbis-tools) and sox (with its Ogg Vorbis writer).
set -eu
out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/audio"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" <<'PY'
import sys, wave
import numpy as np

tmp = sys.argv[1]

def tone(freq, rate, seconds, amplitude=0.5):
    t = np.arange(int(round(rate * seconds))) / rate
    x = amplitude * np.sin(2 * np.pi * freq * t)
    # 5 ms fades so that the file itself starts and ends without a click.
    ramp = int(rate * 0.005)
    fade = 0.5 - 0.5 * np.cos(np.pi * np.arange(ramp) / ramp)
    x[:ramp] *= fade
    x[len(x) - ramp:] *= fade[::-1]
    return x

def write(name, rate, channels):
    data = np.stack(channels, axis=1) if len(channels) > 1 else channels[0][:, None]
    pcm = np.round(data * 32767).astype('<i2')
    with wave.open(f"{tmp}/{name}.wav", "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())

write("voice_300hz_mono_22050", 22050, [tone(300, 22050, 1.0)])
write("voice_440l_660r_stereo_44100", 44100, [tone(440, 44100, 1.0), tone(660, 44100, 1.0)])
write("three_channels", 22050, [tone(f, 22050, 0.25) for f in (300, 400, 500)])
write("no_samples", 22050, [np.zeros(0)])
PY

for name in voice_300hz_mono_22050 voice_440l_660r_stereo_44100 three_channels no_samples; do
  oggenc --quiet --quality 3 --serial 1 -o "$out/$name.ogg" "$tmp/$name.wav"
done

: > "$out/empty.ogg"
# Cut inside the audio pages: the headers are intact, the end is missing.
size=$(wc -c < "$out/voice_300hz_mono_22050.ogg")
head -c $((size / 2)) "$out/voice_300hz_mono_22050.ogg" > "$out/truncated.ogg"
/usr/bin/python3 -c "
import numpy as np
np.random.seed(7)
open('$out/random_bytes.ogg', 'wb').write(np.random.randint(0, 256, 4096).astype(np.uint8).tobytes())
"
printf 'This is a text file, not a recording.\n' > "$out/text.ogg"
# One second of 1 kHz at 192 kHz: audio above any output rate.
sox -n -r 192000 -c 1 -b 16 "$tmp/high.wav" synth 1.0 sine 1000 vol 0.5 fade t 0.005 1.0 0.005
sox "$tmp/high.wav" -C 3 "$out/voice_1khz_mono_192000.ogg"
ls -l "$out"
