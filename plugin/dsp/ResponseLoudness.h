#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The board's loudness measure for a cabinet response: how much louder (dB) a reference
// signal comes out of it than it goes in. The reference is pink noise band-limited to the
// guitar's range (second-order Butterworth edges at 80 Hz and 8 kHz), weighed by ITU-R
// BS.1770's K-weighting; the built-in cabinets are levelled to 0 dB on it by their pipeline
// (tools/cabinets), and a user's response is scaled to 0 dB too, so switching cabinets
// keeps a distorted guitar's loudness. Computed from the response's spectrum; a stereo
// response counts the mean power of its channels.
double responseLoudnessDb(const juce::AudioBuffer<float>& response, double sampleRate);
