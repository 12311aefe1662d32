#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// An impulse response moved to another rate once, off the audio thread: a band-limited
// interpolation as close to the ideal one as an offline filter gets (flat to 49 % of the
// lower rate, 21.6 kHz at 44.1 kHz; -6 dB at its Nyquist frequency; 120 dB down from 51 %).
// The response keeps its frequency response (its samples are scaled by fromRate / toRate),
// so a cabinet sounds the same at every host rate. Sample 0 stays at time 0; the result is
// ceil(length * toRate / fromRate) samples long.
juce::AudioBuffer<float> resampleResponse(const juce::AudioBuffer<float>& response, double fromRate, double toRate);
