#pragma once

#include "Audition.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tarvex::report
{
/** Levels on a time × log-frequency grid (30 Hz to 16 kHz), dB of the mean power of both channels. */
struct Spectrogram
{
    int columns = 0, rows = 0;
    std::vector<float> db; // column-major: db[column * rows + row], row 0 lowest

    float at(int column, int row) const { return db[(size_t) column * (size_t) rows + (size_t) row]; }
};

Spectrogram makeSpectrogram(const juce::AudioBuffer<float>& audio, double sampleRate, int columns, int rows);

/** The spectrogram alone, −100 dB black to −10 dB pale yellow. */
juce::Image drawSpectrogram(const Spectrogram& s, int width, int height);

/** One preset's page: title line, spectrogram with the audition's parts marked, and the notes
    played underneath. */
juce::Image drawPresetSheet(const juce::String& title, const juce::String& subtitle, const Spectrogram& s,
                            const Audition& audition);

/** One cell of the contact sheet. */
struct Thumbnail
{
    int index = 0;        // global preset index
    juce::String label;   // "A1 Poly Brass 8"
    juce::String figure;  // a short figure line ("-16.2 LUFS")
    bool flagged = false; // failed a check: framed in red
    juce::Image image;
};

/** All presets on one page: a row per bank (its name and colour on the left), eight per row. */
juce::Image drawContactSheet(const std::vector<Thumbnail>& cells, const std::vector<juce::String>& bankNames,
                             const std::vector<juce::Colour>& bankColours, const juce::String& title);

/** Writes a PNG; false when the file cannot be written. */
bool writePng(const juce::Image& image, const juce::File& file);
} // namespace tarvex::report
