#pragma once

#include "engine/Expression.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** The player's settings for expression per note. They are no host parameters (the 40 keep their
    ids): the plug-in state and the memories carry them as an "expression" object, the live page
    shows and sets them, and the audio thread reads them once per block from one atomic word
    (pack, unpack), so no thread waits for another.

    pressurePerKey ("polyAt"): polyphonic aftertouch moves only the voices of its key, with the
    pressure response channel pressure has; off (the default) it moves every voice, as channel
    pressure does. MPE switches it on whatever it is set to.

    mpe: MIDI Polyphonic Expression, off by default. Its zones are those MPE controllers send: the
    lower zone has manager channel 1 and `channels` member channels from 2 up, the upper zone
    manager channel 16 and members from 15 down; a zone of no channels is not there. They come
    from MPE Configuration Messages (RPN 6 on a manager channel, `configureZone`) and from the live
    page; a member channel's bend spans ±noteBend semitones and the manager's ±managerBend (RPN 0,
    `setBendRange`; 48 and 2 unless set). With two zones the lower plays sound A and the upper
    sound B; with one zone, notes reach A and B as the layer settings say. The zone rules (a new
    zone starting from 48 and 2 semitones, zones giving up channels to each other) are JUCE's
    MPEZoneLayout's. */
struct ExpressionSettings
{
    struct Zone
    {
        int channels = 0;    // member channels, 0..15
        int noteBend = 48;   // semitones, 0..96
        int managerBend = 2; // semitones, 0..96

        bool operator==(const Zone&) const = default;
    };

    bool pressurePerKey = false;
    bool mpe = false;
    Zone lower{15, 48, 2}, upper{0, 48, 2};

    bool operator==(const ExpressionSettings&) const = default;

    /** MPE with both zones there: the lower plays sound A, the upper sound B. */
    bool twoZones() const noexcept { return mpe && lower.channels > 0 && upper.channels > 0; }
    /** With MPE, the zone a channel belongs to (as its manager or a member): 1 lower, 2 upper, 0
        neither; 0 without MPE. */
    int zoneOf(int channel) const noexcept;
    /** With MPE, whether channel is a member channel of either zone. */
    bool isMemberChannel(int channel) const noexcept;

    /** What an engine is told: with two zones sound A plays the lower zone and sound B the upper;
        with one, both play it. */
    tarvex::Expression forEngine(bool soundB) const noexcept;

    /** An MPE Configuration Message on a manager channel (1 lower, 16 upper; others change nothing)
        giving the zone `members` member channels (above 15 changes nothing): the zone starts over
        with bend ranges of 48 and 2 semitones; 0 ends it. Returns whether anything changed. */
    bool configureZone(int managerChannel, int members) noexcept;
    /** A pitch-bend range (RPN 0) on channel: a manager channel sets its zone's manager range, a
        member channel its zone's note range; held within 0..96 semitones. Returns whether anything
        changed. */
    bool setBendRange(int channel, int semitones) noexcept;
    /** The page's zones: lower then upper, as configuration messages would set them, each keeping
        its bend ranges; held within 0..15 channels. */
    void setZones(int lowerChannels, int upperChannels) noexcept;

    std::uint64_t pack() const noexcept;
    static ExpressionSettings unpack(std::uint64_t word) noexcept;

    /** The "expression" object of the state, the memories and the page: {"polyAt": bool, "mpe":
        bool, "lower": zone, "upper": zone}, a zone {"channels": n, "bend": n, "managerBend": n}. */
    juce::var toVar() const;
    /** An "expression" object read back over `current`: a key that is missing, or not of its type,
        leaves that setting as it is, so states and memories saved before these settings existed
        change nothing; numbers are held within their ranges. */
    static ExpressionSettings fromVar(const juce::var& object, ExpressionSettings current);

private:
    juce::MPEZoneLayout layout() const noexcept;
    void take(const juce::MPEZoneLayout& zones) noexcept;
};
