/*
 * Turns a recording into a grid of levels over time and log frequency, and draws such grids as PNG
 * pictures. makeSpectrogram does the analysis; drawSpectrogram maps its cells to coloured pixels,
 * both for the plot inside drawPresetSheet and for thumbnails that a caller makes beforehand and
 * passes to drawContactSheet. The frequency limits are shared by the analysis and the sheet's grid
 * lines, and the level limits by the analysis and the colour scale, so each pair stays in step
 * when a constant changes. The drawing functions return images and leave saving to writePng.
 */
#include "Spectrogram.h"

#include "Figures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace tarvex::report
{
namespace
{
// The axis spans about nine octaves, so 256 rows give roughly 28 rows to an octave.
constexpr double kLowHz = 30.0, kHighHz = 16000.0;
// Levels outside this range take the end colours. The floor also fills cells that have no signal.
constexpr float kFloorDb = -100.0f, kTopDb = -10.0f;

// A perceptually even dark-to-bright scale: black, violet, magenta, coral, pale yellow.
juce::Colour levelColour(float db)
{
    static const juce::Colour stops[] = {juce::Colour(0xff000004), juce::Colour(0xff3b0f70), juce::Colour(0xff8c2981),
                                         juce::Colour(0xffde4968), juce::Colour(0xfffe9f6d), juce::Colour(0xfffcfdbf)};
    // Six stops make five intervals. At -55 dB the level is halfway up the range, x is 2.5, and
    // the colour lies midway between stops 2 and 3.
    const float x = std::clamp((db - kFloorDb) / (kTopDb - kFloorDb), 0.0f, 1.0f) * 5.0f;
    // At or above the top level x is 5; capping i at 4 keeps stops[i + 1] inside the array, and
    // the blend of 1 then gives the last stop.
    const int i = std::min(4, (int) x);
    return stops[i].interpolatedWith(stops[i + 1], x - (float) i);
}

juce::Font labelFont(float height, bool bold = false)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace

// Cells are stored column by column, with row 0 the lowest frequency. An empty recording returns a
// grid at the floor level, which draws as near black.
Spectrogram makeSpectrogram(const juce::AudioBuffer<float>& audio, double sampleRate, int columns, int rows)
{
    // 2048 samples per frame: at 48 kHz the bins lie about 23.4 Hz apart and a frame lasts about
    // 43 ms.
    constexpr int order = 11, size = 1 << order;
    Spectrogram s;
    s.columns = columns;
    s.rows = rows;
    s.db.assign((size_t) columns * (size_t) rows, kFloorDb);
    const int n = audio.getNumSamples();
    if (n == 0 || columns <= 0 || rows <= 0)
        return s;

    LockedFFT fft(order);
    // The last argument turns off JUCE's own window normalisation; norm below already accounts for
    // the window's mean of one half.
    juce::dsp::WindowingFunction<float> hann((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    // Twice the frame size, because the real transform works in place and writes pairs of real and
    // imaginary parts.
    std::vector<float> frame((size_t) size * 2);
    std::vector<double> power((size_t) size / 2 + 1);
    const double binHz = sampleRate / size;
    // Hann window power gain and the FFT's scale: a full-scale sine reads about 0 dB.
    const double norm = 1.0 / ((double) size * size * 0.25 * 0.25);

    // Each row covers a band of the log-frequency axis: below the bin spacing it reads the nearest bin.
    std::vector<std::pair<size_t, size_t>> rowBins((size_t) rows);
    for (int r = 0; r < rows; ++r)
    {
        const double f0 = kLowHz * std::pow(kHighHz / kLowHz, (double) r / rows);
        const double f1 = kLowHz * std::pow(kHighHz / kLowHz, (double) (r + 1) / rows);
        const auto b0 = (size_t) std::lround(f0 / binHz);
        // Both ends are inclusive and neighbouring rows share their edge bin, so no bin between
        // them is skipped. At 48 kHz with 256 rows, row 0 reads bin 1 alone and row 255 reads bins
        // 666 to 683.
        rowBins[(size_t) r] = {b0, std::max(b0, (size_t) std::lround(f1 / binHz))};
    }

    for (int c = 0; c < columns; ++c)
    {
        // The middle of the column's share of the recording: with 480000 samples and 1000 columns,
        // column 0 is centred on sample 240. Frames overlap as long as that share is below 2048
        // samples.
        const int centre = (int) ((c + 0.5) * n / columns);
        std::fill(power.begin(), power.end(), 0.0);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            // Clears the previous transform's output. Samples before the start, past the end or
            // not finite then stay zero; a single NaN would otherwise spread to every bin.
            std::fill(frame.begin(), frame.end(), 0.0f);
            const float* x = audio.getReadPointer(ch);
            for (int i = 0; i < size; ++i)
            {
                const int j = centre - size / 2 + i;
                if (j >= 0 && j < n && std::isfinite(x[j]))
                    frame[(size_t) i] = x[j];
            }
            hann.multiplyWithWindowingTable(frame.data(), (size_t) size);
            fft->performRealOnlyForwardTransform(frame.data(), true);
            // Adds each channel's share, so the cell shows the mean power: a sine in one of two
            // channels reads about 3 dB lower than in both.
            for (size_t k = 0; k < power.size(); ++k)
                power[k] += ((double) frame[2 * k] * frame[2 * k] + (double) frame[2 * k + 1] * frame[2 * k + 1]) *
                            norm / audio.getNumChannels();
        }
        for (int r = 0; r < rows; ++r)
        {
            double p = 0.0;
            // The strongest bin is taken, not the average, so a lone tone keeps its level in the
            // wide upper rows. The size test covers low sample rates, where upper rows pass the
            // last bin and stay at the floor.
            for (size_t k = rowBins[(size_t) r].first; k <= rowBins[(size_t) r].second && k < power.size(); ++k)
                p = std::max(p, power[k]);
            // The small addend keeps log10 finite for zero power; the resulting -200 dB is then
            // raised to the floor.
            s.db[(size_t) c * (size_t) rows + (size_t) r] =
                (float) std::max((double) kFloorDb, 10.0 * std::log10(p + 1.0e-20));
        }
    }
    return s;
}

juce::Image drawSpectrogram(const Spectrogram& s, int width, int height)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    if (s.columns == 0 || s.rows == 0)
        return image;
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int x = 0; x < width; ++x)
    {
        const int c = std::min(s.columns - 1, x * s.columns / width);
        for (int y = 0; y < height; ++y)
        {
            // Image rows count downwards, so y is flipped to put low frequencies at the bottom.
            // With 256 rows drawn 78 pixels high, y 77 reads row 0 and y 0 reads row 252; cells in
            // between are skipped, not averaged.
            const int r = std::min(s.rows - 1, (height - 1 - y) * s.rows / height);
            pixels.setPixelColour(x, y, levelColour(s.at(c, r)));
        }
    }
    return image;
}

// The spectrogram and the audition have to come from the same recording, because both are
// stretched over the full width to share one time axis.
juce::Image drawPresetSheet(const juce::String& title, const juce::String& subtitle, const Spectrogram& s,
                            const Audition& audition)
{
    constexpr int width = 1000, header = 44, plot = 256, roll = 48, axis = 16;
    juce::Image image(juce::Image::RGB, width, header + plot + roll + axis, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff16161a));
    g.setColour(juce::Colours::white);
    g.setFont(labelFont(17.0f, true));
    g.drawText(title, 8, 2, width - 16, 22, juce::Justification::centredLeft);
    g.setColour(juce::Colour(0xffb8b8c0));
    g.setFont(labelFont(13.0f));
    g.drawText(subtitle, 8, 24, width - 16, 18, juce::Justification::centredLeft);

    g.drawImageAt(drawSpectrogram(s, width, plot), 0, header);

    // At least 1, so an empty audition does not divide by zero; being a double, it also keeps xOf
    // from dividing integers.
    const double length = std::max(1, audition.length);
    auto xOf = [&](int sample) { return (float) (sample / length * width); };
    // Frequency grid: 100 Hz, 1 kHz and 10 kHz.
    g.setFont(labelFont(11.0f));
    for (double hz : {100.0, 1000.0, 10000.0})
    {
        // The inverse of the row spacing in makeSpectrogram. 1 kHz lies 0.558 of the way up, 143
        // pixels above the plot's bottom at 300, so its line is at y 157.
        const float y = header + plot - (float) (std::log(hz / kLowHz) / std::log(kHighHz / kLowHz) * plot);
        g.setColour(juce::Colours::white.withAlpha(0.25f));
        g.drawHorizontalLine((int) y, 0.0f, (float) width);
        g.setColour(juce::Colours::white.withAlpha(0.7f));
        g.drawText(hz >= 1000.0 ? juce::String(hz / 1000.0, 0) + " kHz" : juce::String(hz, 0) + " Hz", 4, (int) y - 13,
                   80, 12, juce::Justification::left);
    }
    // The three parts.
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    // Two lines are enough to divide three parts.
    for (const auto* seg : {&audition.chord, &audition.phrase})
        g.drawVerticalLine((int) xOf(seg->start), (float) header, (float) (header + plot + roll));

    // The notes, as a piano roll.
    int lo = 127, hi = 0;
    for (const auto& n : audition.notes)
    {
        lo = std::min(lo, n.note);
        hi = std::max(hi, n.note);
    }
    // The roll covers just the range played: notes 48 to 67 make 20 rows of 2.1 pixels. Without
    // notes the range is negative, and the maximum keeps the divisor at 1.
    const float rowHeight = (float) (roll - 6) / (float) std::max(1, hi - lo + 1);
    g.setColour(juce::Colour(0xff57c2e6));
    for (const auto& n : audition.notes)
    {
        const float y = header + plot + 3 + (float) (hi - n.note) * rowHeight;
        // The minimum sizes keep very short notes, or notes in a wide range, visible.
        g.fillRect(
            juce::Rectangle<float>(xOf(n.on), y, std::max(1.0f, xOf(n.off) - xOf(n.on)), std::max(1.5f, rowHeight)));
    }
    // Seconds along the bottom.
    g.setColour(juce::Colour(0xffb8b8c0));
    const double seconds = length / audition.sampleRate;
    for (int sec = 0; sec <= (int) seconds; ++sec)
    {
        const float x = (float) (sec / seconds * width);
        g.drawVerticalLine((int) x, (float) (header + plot + roll), (float) (header + plot + roll + 4));
        // Each second gets a tick but only even ones a label, which leaves the text more room.
        if (sec % 2 == 0)
            g.drawText(juce::String(sec) + " s", (int) x + 2, header + plot + roll + 2, 40, 13,
                       juce::Justification::left);
    }
    return image;
}

juce::Image drawContactSheet(const std::vector<Thumbnail>& cells, const std::vector<juce::String>& bankNames,
                             const std::vector<juce::Colour>& bankColours, const juce::String& title)
{
    // A cell is 8 pixels wider than its thumbnail for the gap and 26 taller for the caption.
    // perRow has to equal the number of presets in a bank, or cells leave their bank's row.
    constexpr int left = 150, top = 36, cellW = 244, cellH = 104, thumbW = 236, thumbH = 78, perRow = 8;
    const int rows = std::max(1, (int) bankNames.size());
    juce::Image image(juce::Image::RGB, left + perRow * cellW + 8, top + rows * cellH + 8, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff16161a));
    g.setColour(juce::Colours::white);
    g.setFont(labelFont(20.0f, true));
    g.drawText(title, 10, 6, image.getWidth() - 20, 26, juce::Justification::centredLeft);

    for (int b = 0; b < rows; ++b)
    {
        const int y = top + b * cellH;
        const auto colour = b < (int) bankColours.size() ? bankColours[(size_t) b] : juce::Colours::grey;
        g.setColour(colour);
        g.fillRect(8, y + 4, 6, thumbH);
        g.setColour(juce::Colours::white);
        g.setFont(labelFont(15.0f, true));
        g.drawText(juce::String::charToString((juce::juce_wchar)('A' + b)), 20, y + 4, 30, 20,
                   juce::Justification::left);
        g.setFont(labelFont(13.0f));
        g.drawFittedText(b < (int) bankNames.size() ? bankNames[(size_t) b] : juce::String(), 20, y + 24, left - 28, 40,
                         juce::Justification::topLeft, 2);
    }
    for (const auto& cell : cells)
    {
        // The place follows the library index, not the order of cells, so presets that were not
        // played leave gaps. Index 10 goes to column 2 of row 1, at x 638 and y 140.
        const int x = left + (cell.index % perRow) * cellW;
        const int y = top + (cell.index / perRow) * cellH;
        if (cell.image.isValid())
            g.drawImage(cell.image, x, y + 4, thumbW, thumbH, 0, 0, cell.image.getWidth(), cell.image.getHeight());
        if (cell.flagged)
        {
            g.setColour(juce::Colour(0xffff3040));
            // Two pixels larger on each side with a line two pixels thick, so the frame surrounds
            // the thumbnail without covering it.
            g.drawRect(x - 2, y + 2, thumbW + 4, thumbH + 4, 2);
        }
        g.setColour(juce::Colours::white);
        g.setFont(labelFont(12.0f, true));
        g.drawText(cell.label, x, y + 4 + thumbH + 1, thumbW - 70, 16, juce::Justification::centredLeft, true);
        g.setColour(juce::Colour(0xffb8b8c0));
        g.setFont(labelFont(11.5f));
        g.drawText(cell.figure, x + thumbW - 70, y + 4 + thumbH + 1, 70, 16, juce::Justification::centredRight);
    }
    return image;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    // Removes an earlier picture first, because the stream would otherwise write after its old
    // content.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    // The stream's status is checked as well, since it records write errors such as a full disk.
    return png.writeImageToStream(image, out) && out.getStatus().wasOk();
}
} // namespace tarvex::report
