// What an LV2 instrument costs a host: a small host (lilv) that loads a plug-in, plays fixed MIDI
// scenarios into it at 48 kHz and measures the thread CPU time spent inside run() per second of
// audio, the 99th percentile of the blocks' CPU times and the wall time of the slowest block.
// Several plug-ins are measured in interleaved rounds (every plug-in and scenario once per round)
// so that a busy machine treats them alike. On a shared machine the slowest block's wall time
// mostly measures the scheduler; the CPU-time percentile is the block's own cost.
//
// With --instances N it measures instead what many instances cost in one process: for each target
// in a child process of its own, N instances made one after another (each created, activated and
// its first block run: timed; then a 12-note chord for 8 s), the resident memory after the 1st,
// the 8th and the Nth, and the CPU time of all N idle together.
//
//   bench_lv2 [--block N] [--seconds S] [--rounds R] [--scenario NAME] [--instances N] TARGET...
//   TARGET = label=URI[@BUNDLE][,symbol=value...]
//     BUNDLE: load the plug-in from this bundle folder only (two builds of one plug-in, which share
//     a URI, can then be compared in one run); otherwise the installed plug-ins are searched.
//     symbol=value: control port overrides (e.g. a patch of two saws).
//     program=N: bank select N / 128 (controller 0) and program change N % 128 before each
//     scenario (N up to 16383), followed by 1.5 s
//     of silence at real-time pace so that the plug-in's message thread loads the program.
//     state=FILE: the state bytes of a JUCE plug-in (what it saves into a host's project), restored
//     through the LV2 state interface before each scenario, followed by the same silence.
//
// The host offers what JUCE's LV2 instruments require (urid:map, options with the block lengths,
// boundedBlockLength) and what Debian's synthesisers ask for (a worker, run synchronously
// between blocks, outside the timed run()).

#include <lilv/lilv.h>
// LV2's headers, named by folder and file (no spaces: they would become part of the path).
// clang-format off
#define LV2_HEADER(folder, file) <lv2/folder/file.h>
#include LV2_HEADER(atom,atom)
#include LV2_HEADER(atom,util)
#include LV2_HEADER(buf-size,buf-size)
#include LV2_HEADER(midi,midi)
#include LV2_HEADER(options,options)
#include LV2_HEADER(parameters,parameters)
#include LV2_HEADER(state,state)
#include LV2_HEADER(urid,urid)
#include LV2_HEADER(worker,worker)
#undef LV2_HEADER
// clang-format on

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr size_t kAtomCapacity = 1 << 16; // bytes of each atom port's buffer

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names{""};

    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri)
    {
        auto* self = static_cast<UridMap*>(h);
        auto [it, added] = self->ids.emplace(uri, (LV2_URID) self->names.size());
        if (added)
            self->names.emplace_back(uri);
        return it->second;
    }
    static const char* unmap(LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        auto* self = static_cast<UridMap*>(h);
        return id < self->names.size() ? self->names[id].c_str() : nullptr;
    }
};

/** The worker runs its jobs right after the block that scheduled them, on the host thread. */
struct SyncWorker
{
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::vector<uint8_t>> jobs, responses;

    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<SyncWorker*>(h);
        self->jobs.emplace_back((const uint8_t*) data, (const uint8_t*) data + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<SyncWorker*>(h);
        self->responses.emplace_back((const uint8_t*) data, (const uint8_t*) data + size);
        return LV2_WORKER_SUCCESS;
    }
    void runPending()
    {
        if (iface == nullptr)
            return;
        auto pending = std::move(jobs);
        jobs.clear();
        for (auto& job : pending)
            iface->work(handle, respond, this, (uint32_t) job.size(), job.data());
        auto answers = std::move(responses);
        responses.clear();
        for (auto& answer : answers)
            iface->work_response(handle, (uint32_t) answer.size(), answer.data());
        if (iface->end_run != nullptr)
            iface->end_run(handle);
    }
};

struct MidiEvent
{
    int64_t frame;
    uint8_t bytes[3];
};

/** A scenario: its MIDI over the whole run and how much of the start is warm-up (not timed). */
struct Scenario
{
    std::string name;
    std::vector<MidiEvent> events;
    int64_t warmupFrames = 0;
};

MidiEvent noteOn(int64_t f, int note, int vel = 100)
{
    return {f, {0x90, (uint8_t) note, (uint8_t) vel}};
}
MidiEvent noteOff(int64_t f, int note)
{
    return {f, {0x80, (uint8_t) note, 0}};
}

std::vector<Scenario> makeScenarios(double seconds)
{
    const int64_t warm = (int64_t) (1.0 * kRate);
    const int64_t total = warm + (int64_t) (seconds * kRate), idleTotal = (int64_t) ((10.0 + seconds) * kRate);
    std::vector<Scenario> s;
    // Idle: loaded and silent, timed after 10 s so that no start-up tail (a room loaded silent but
    // not yet known to be silent) counts.
    s.push_back({"idle", {}, (int64_t) (10.0 * kRate)});

    Scenario one{"one note", {noteOn(0, 60)}, warm};
    s.push_back(one);

    Scenario chord{"12 notes", {}, warm};
    for (int i = 0; i < 12; ++i)
        chord.events.push_back(noteOn(i, 48 + 3 * i));
    s.push_back(chord);

    // A fast passage: sixteenths at 150 BPM over three octaves with a four-note chord each bar,
    // the sustain pedal every other bar and a pitch-bend sweep: voices start, steal and release
    // all the time.
    Scenario stress{"stress", {}, warm};
    const int64_t step = (int64_t) (kRate * 60.0 / 150.0 / 4.0);
    uint32_t rng = 12345;
    int index = 0;
    for (int64_t f = 0; f + step < total; f += step, ++index)
    {
        rng = rng * 1664525u + 1013904223u;
        const int note = 36 + (int) ((rng >> 16) % 40);
        stress.events.push_back(noteOn(f, note, 60 + (int) ((rng >> 8) % 60)));
        stress.events.push_back(noteOff(f + step - 64, note));
        if (index % 16 == 0)
        {
            for (int k : {0, 4, 7, 11})
            {
                stress.events.push_back(noteOn(f + 1, 60 + k, 90));
                stress.events.push_back(noteOff(f + 12 * step, 60 + k));
            }
            const bool pedal = (index / 16) % 2 == 0;
            stress.events.push_back({f + 2, {0xB0, 64, (uint8_t) (pedal ? 127 : 0)}});
        }
        const int bend = 8192 + (int) (4000 * ((index % 32) - 16) / 16);
        stress.events.push_back({f + 3, {0xE0, (uint8_t) (bend & 0x7f), (uint8_t) (bend >> 7)}});
    }
    std::stable_sort(stress.events.begin(), stress.events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.frame < b.frame; });
    s.push_back(stress);
    for (auto& sc : s)
        sc.events.push_back({sc.name == "idle" ? idleTotal : total, {0, 0, 0}}); // end marker: the run's length
    return s;
}

struct Target
{
    std::string label, uri, bundle;
    std::vector<std::pair<std::string, float>> overrides;
    int program = -1;      // none
    std::string stateText; // a state file's bytes in JUCE's base64, read once; none when empty
};

struct Result
{
    double cpuPercent = 0.0;   // thread CPU time in run() per second of audio, % of one core
    double p99CpuMicros = 0.0; // the blocks' CPU times: 99th percentile and slowest
    double worstCpuMicros = 0.0;
    double worstMicros = 0.0; // the slowest block's wall time
};

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

/** One plug-in instance as a host runs it: instantiated with the features that JUCE's LV2
    instruments and Debian's synthesisers ask for, its ports connected (audio out to buffers, audio
    and CV in to silence, controls to their defaults or the target's overrides, the MIDI input to
    a sequence of ours, other atom outputs to empty chunks), its state restored and activated. */
class Instance
{
public:
    /** The instance, or nothing (with a message) when it cannot be made or given its state. */
    static std::unique_ptr<Instance> open(LilvWorld* world, const Target& target, int blockSize, UridMap& urids,
                                          LV2_URID_Map& uridMap, LV2_URID_Unmap& uridUnmap)
    {
        LilvNode* uri = lilv_new_uri(world, target.uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin == nullptr)
        {
            std::fprintf(stderr, "no plug-in %s\n", target.uri.c_str());
            return nullptr;
        }
        std::unique_ptr<Instance> made(new Instance(blockSize, urids, uridMap, uridUnmap));
        if (! made->instantiate(world, plugin, target))
            return nullptr;
        return made;
    }

    ~Instance()
    {
        if (instance == nullptr)
            return;
        if (active)
            lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    /** Runs n frames with the events [from, to) (frames from pos on), then the worker's jobs;
        returns the thread CPU time and the wall time of run() alone, in seconds. */
    std::pair<double, double> run(int n, int64_t pos, const MidiEvent* from, const MidiEvent* to)
    {
        if (midiIn != nullptr)
        {
            startSequence();
            for (const MidiEvent* e = from; e != to; ++e)
                appendMidi(e->bytes, 3, e->frame - pos);
        }
        for (auto* seq : atomOutputs)
        {
            seq->atom.type = atomChunk;
            seq->atom.size = kAtomCapacity - sizeof(LV2_Atom);
        }
        const double cpuStart = threadSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        lilv_instance_run(instance, (uint32_t) n);
        const auto wallEnd = std::chrono::steady_clock::now();
        const double cpu = threadSeconds() - cpuStart;
        worker.runPending();
        return {cpu, std::chrono::duration<double>(wallEnd - wallStart).count()};
    }

    /** Sends the target's program change (if any), then plays silence for 1.5 s of wall time (and
        at least 1 s of audio), a block every 2 ms, so that a program or state taken in by a message
        thread is in place. Nothing to wait for without a program or a state. */
    void preroll(const Target& target)
    {
        if ((target.program < 0 && target.stateText.empty()) || midiIn == nullptr)
            return;
        const auto start = std::chrono::steady_clock::now();
        for (int64_t pos = 0;
             pos < (int64_t) kRate || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500);
             pos += blockSize)
        {
            std::vector<MidiEvent> change;
            if (pos == 0 && target.program >= 0)
            {
                change.push_back({0, {0xB0, 0, (uint8_t) (target.program / 128)}});
                change.push_back({0, {0xC0, (uint8_t) (target.program % 128), 0}});
            }
            run(blockSize, pos, change.data(), change.data() + change.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    Instance(int block, UridMap& urids, LV2_URID_Map& map, LV2_URID_Unmap& unmap)
        : blockSize(block), maxBlock(block), nominal(block), uridMap(map), uridUnmap(unmap)
    {
        atomSequence = UridMap::map(&urids, LV2_ATOM__Sequence);
        atomChunk = UridMap::map(&urids, LV2_ATOM__Chunk);
        midiEvent = UridMap::map(&urids, LV2_MIDI__MidiEvent);
        const LV2_URID intType = UridMap::map(&urids, LV2_ATOM__Int);
        const LV2_URID floatType = UridMap::map(&urids, LV2_ATOM__Float);
        const auto option = [&](const char* key, uint32_t size, LV2_URID type, const void* value)
        { return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, UridMap::map(&urids, key), size, type, value}; };
        options[0] = option(LV2_BUF_SIZE__minBlockLength, sizeof(int32_t), intType, &minBlock);
        options[1] = option(LV2_BUF_SIZE__maxBlockLength, sizeof(int32_t), intType, &maxBlock);
        options[2] = option(LV2_BUF_SIZE__nominalBlockLength, sizeof(int32_t), intType, &nominal);
        options[3] = option(LV2_PARAMETERS__sampleRate, sizeof(float), floatType, &rate);
        options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        stateKeyType = UridMap::map(&urids, LV2_ATOM__String);
        stateUrids = &urids;
    }

    bool instantiate(LilvWorld* world, const LilvPlugin* plugin, const Target& target)
    {
        instance = lilv_plugin_instantiate(plugin, kRate, features);
        if (instance == nullptr)
        {
            std::fprintf(stderr, "%s did not instantiate\n", target.label.c_str());
            return false;
        }
        worker.handle = lilv_instance_get_handle(instance);
        worker.iface = (const LV2_Worker_Interface*) lilv_instance_get_extension_data(instance, LV2_WORKER__interface);

        const uint32_t numPorts = lilv_plugin_get_num_ports(plugin);
        std::vector<float> mins(numPorts), maxs(numPorts), defaults(numPorts);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
        LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* cvClass = lilv_new_uri(world, LV2_CORE__CVPort);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
        controls.assign(numPorts, 0.0f);
        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool input = lilv_port_is_a(plugin, port, inputClass);
            if (lilv_port_is_a(plugin, port, controlClass))
            {
                controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
                for (const auto& [name, value] : target.overrides)
                    if (name == symbol)
                        controls[i] = value;
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
            else if (lilv_port_is_a(plugin, port, atomClass))
            {
                atoms.emplace_back(new uint64_t[kAtomCapacity / 8]());
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms.back().get());
                if (input && midiIn == nullptr)
                    midiIn = seq;
                else
                    atomOutputs.push_back(seq);
                lilv_instance_connect_port(instance, i, seq);
            }
            else // audio and CV, and a dummy for anything else
            {
                audio.emplace_back((size_t) blockSize, 0.0f);
                lilv_instance_connect_port(instance, i, audio.back().data());
            }
        }
        for (auto* n : {audioClass, controlClass, cvClass, atomClass, inputClass})
            lilv_node_free(n);

        if (! target.stateText.empty() && ! restoreState(target))
            return false;
        lilv_instance_activate(instance);
        active = true;
        return true;
    }

    /** Restores a JUCE plug-in's state (the bytes its getStateInformation gives, in the target's
        stateText) through the LV2 state interface, the way JUCE's LV2 wrapper stores it: JUCE's
        base64 under <URI>:StateString. */
    bool restoreState(const Target& target)
    {
        const auto* iface =
            (const LV2_State_Interface*) lilv_instance_get_extension_data(instance, LV2_STATE__interface);
        if (iface == nullptr)
        {
            std::fprintf(stderr, "%s has no state interface\n", target.label.c_str());
            return false;
        }
        struct Retrieval
        {
            LV2_URID key, type;
            std::string text;
        } retrieval{UridMap::map(stateUrids, (target.uri + ":StateString").c_str()), stateKeyType, target.stateText};
        const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                 uint32_t* flags) -> const void*
        {
            const auto& r = *static_cast<const Retrieval*>(handle);
            if (key != r.key)
                return nullptr;
            *size = r.text.size() + 1;
            *type = r.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return r.text.c_str();
        };
        return iface->restore(lilv_instance_get_handle(instance), retrieve, &retrieval, 0, features) ==
               LV2_STATE_SUCCESS;
    }

    void startSequence()
    {
        midiIn->atom.type = atomSequence;
        midiIn->atom.size = sizeof(LV2_Atom_Sequence_Body);
        midiIn->body.unit = 0;
        midiIn->body.pad = 0;
    }

    void appendMidi(const uint8_t* bytes, uint32_t size, int64_t frame)
    {
        struct
        {
            LV2_Atom_Event event;
            uint8_t bytes[8];
        } e{};
        e.event.time.frames = frame;
        e.event.body.type = midiEvent;
        e.event.body.size = size;
        std::memcpy(e.bytes, bytes, size);
        lv2_atom_sequence_append_event(midiIn, kAtomCapacity, &e.event);
    }

    int blockSize;
    int32_t minBlock = 1, maxBlock, nominal;
    float rate = (float) kRate;
    LV2_URID_Map& uridMap;
    LV2_URID_Unmap& uridUnmap;
    UridMap* stateUrids = nullptr;
    LV2_URID atomSequence = 0, atomChunk = 0, midiEvent = 0, stateKeyType = 0;
    LV2_Options_Option options[5]{};
    SyncWorker worker;
    LV2_Worker_Schedule schedule{&worker, SyncWorker::schedule};
    LV2_Feature mapFeature{LV2_URID__map, &uridMap}, unmapFeature{LV2_URID__unmap, &uridUnmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule};
    const LV2_Feature* features[6] = {&mapFeature,     &unmapFeature,  &optionsFeature,
                                      &boundedFeature, &workerFeature, nullptr};
    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<std::unique_ptr<uint64_t[]>> atoms;
    std::vector<LV2_Atom_Sequence*> atomOutputs;
    LV2_Atom_Sequence* midiIn = nullptr;
};

/** What a run of many instances of one target cost, measured in a process of its own. */
struct InstanceCosts
{
    static constexpr int kCounts = 3; // after the 1st, the 8th and the last
    int counts[kCounts] = {1, 8, 32};
    double residentMiB[kCounts] = {}; // the process's resident memory over what it held before the first
    double firstMs = 0.0, laterMs = 0.0, slowestMs = 0.0; // creation and activation, to the first block's end
    double idlePercent = 0.0; // CPU time in run() of all of them together, per second of silent audio
    bool ok = false;
};

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

class Host
{
public:
    explicit Host(int block) : blockSize(block)
    {
        uridMap.handle = &urids;
        uridMap.map = UridMap::map;
        uridUnmap.handle = &urids;
        uridUnmap.unmap = UridMap::unmap;
    }
    ~Host()
    {
        for (auto& [bundle, w] : worlds)
            lilv_world_free(w);
    }

    bool run(const Target& target, const Scenario& scenario, Result& result)
    {
        auto instance = open(target);
        if (instance == nullptr)
            return false;
        instance->preroll(target);

        const int64_t total = scenario.events.back().frame;
        const MidiEvent* next = scenario.events.data();
        const MidiEvent* last = next + scenario.events.size() - 1; // the end marker is not sent
        double cpu = 0.0;
        int64_t timedFrames = 0;
        std::vector<double> blockMicros, blockCpuMicros;
        for (int64_t pos = 0; pos < total; pos += blockSize)
        {
            const int n = (int) std::min<int64_t>(blockSize, total - pos);
            const MidiEvent* from = next;
            while (next != last && next->frame < pos + n)
                ++next;
            const auto [blockCpu, blockWall] = instance->run(n, pos, from, next);
            if (pos >= scenario.warmupFrames)
            {
                cpu += blockCpu;
                blockCpuMicros.push_back(1e6 * blockCpu);
                timedFrames += n;
                blockMicros.push_back(1e6 * blockWall);
            }
        }
        instance.reset();

        // The clock reads are timed too: take their own cost out.
        const double clockCost = clockOverhead();
        cpu = std::max(0.0, cpu - clockCost * (double) blockMicros.size());
        std::sort(blockCpuMicros.begin(), blockCpuMicros.end());
        result.cpuPercent = 100.0 * cpu / ((double) timedFrames / kRate);
        result.p99CpuMicros = blockCpuMicros[(size_t) (0.99 * (double) (blockCpuMicros.size() - 1))];
        result.worstCpuMicros = blockCpuMicros.back();
        result.worstMicros = *std::max_element(blockMicros.begin(), blockMicros.end());
        return true;
    }

    /** Makes count instances of target one after another, as a host loading a project does: each
        created and activated and its first block run (timed), then made to play a 12-note chord
        for 8 s (untimed, longer than the longest room, so that every buffer it plays with holds
        memory). The resident memory is read after the 1st, the 8th and the last; at the end every
        instance rests 30 s (long enough for the longest echo and room to ring out), and then 5 s
        of silence through all of them is timed. Run it in a
        process of its own: the memory is the process's. */
    InstanceCosts measureInstances(const Target& target, int count)
    {
        InstanceCosts costs;
        costs.counts[1] = std::min(costs.counts[1], count);
        costs.counts[2] = count;
        LilvWorld* world = worldFor(target.bundle);
        const double before = residentMiB();
        std::vector<std::unique_ptr<Instance>> instances;
        std::vector<double> millis;
        std::vector<MidiEvent> chord, release;
        for (int i = 0; i < 12; ++i)
        {
            chord.push_back(noteOn(0, 48 + 3 * i));
            release.push_back(noteOff(0, 48 + 3 * i));
        }
        for (int n = 1; n <= count; ++n)
        {
            const auto start = std::chrono::steady_clock::now();
            auto instance = Instance::open(world, target, blockSize, urids, uridMap, uridUnmap);
            if (instance == nullptr)
                return costs;
            instance->run(blockSize, 0, nullptr, nullptr);
            millis.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            instance->preroll(target);
            for (int64_t pos = 0; pos < (int64_t) (8 * kRate); pos += blockSize)
                instance->run(blockSize, pos, pos == 0 ? chord.data() : nullptr,
                              pos == 0 ? chord.data() + chord.size() : nullptr);
            instance->run(blockSize, 0, release.data(), release.data() + release.size());
            instances.push_back(std::move(instance));
            for (int k = 0; k < InstanceCosts::kCounts; ++k)
                if (n == costs.counts[k])
                    costs.residentMiB[k] = residentMiB() - before;
        }
        for (int64_t pos = 0; pos < (int64_t) (30 * kRate); pos += blockSize)
            for (auto& instance : instances)
                instance->run(blockSize, pos, nullptr, nullptr);
        double cpu = 0.0;
        int blocks = 0;
        for (int64_t pos = 0; pos < (int64_t) (5 * kRate); pos += blockSize, ++blocks)
            for (auto& instance : instances)
                cpu += instance->run(blockSize, pos, nullptr, nullptr).first;
        cpu = std::max(0.0, cpu - clockOverhead() * (double) blocks * (double) instances.size());
        costs.idlePercent = 100.0 * cpu / 5.0;
        costs.firstMs = millis.front();
        const std::vector<double> later(millis.begin() + 1, millis.end());
        costs.laterMs = median(later);
        costs.slowestMs = later.empty() ? 0.0 : *std::max_element(later.begin(), later.end());
        costs.ok = true;
        return costs;
    }

private:
    std::unique_ptr<Instance> open(const Target& target)
    {
        return Instance::open(worldFor(target.bundle), target, blockSize, urids, uridMap, uridUnmap);
    }

    /** One world for the installed plug-ins, one per bundle given on its own. */
    LilvWorld* worldFor(const std::string& bundle)
    {
        if (auto found = worlds.find(bundle); found != worlds.end())
            return found->second;
        LilvWorld* w = lilv_world_new();
        if (bundle.empty())
            lilv_world_load_all(w);
        else
        {
            std::string path = bundle;
            if (path.back() != '/')
                path += '/';
            LilvNode* uri = lilv_new_file_uri(w, nullptr, path.c_str());
            lilv_world_load_bundle(w, uri);
            lilv_node_free(uri);
        }
        worlds[bundle] = w;
        return w;
    }

    static double clockOverhead()
    {
        // Of the two reads around a block, about one read's cost falls inside the interval.
        constexpr int kReads = 2000;
        const double start = threadSeconds();
        for (int i = 0; i < kReads; ++i)
            threadSeconds();
        return (threadSeconds() - start) / (kReads + 1);
    }

    int blockSize;
    std::map<std::string, LilvWorld*> worlds;
    UridMap urids;
    LV2_URID_Map uridMap{};
    LV2_URID_Unmap uridUnmap{};
};

/** JUCE's MemoryBlock::toBase64Encoding: the size, a dot, then six bits a character, least
    significant bits first, from its own alphabet. */
std::string juceBase64(const std::string& bytes)
{
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string(bytes.size()) + ".";
    const size_t chars = (bytes.size() * 8 + 5) / 6;
    for (size_t i = 0; i < chars; ++i)
    {
        int value = 0;
        for (int bit = 0; bit < 6; ++bit)
        {
            const size_t at = i * 6 + (size_t) bit;
            if (at / 8 < bytes.size() && ((uint8_t) bytes[at / 8] >> (at % 8) & 1) != 0)
                value |= 1 << bit;
        }
        text += alphabet[value];
    }
    return text;
}

/** A target from its command-line text, or nothing (with a message) when its state file cannot be read. */
std::optional<Target> parseTarget(const std::string& text)
{
    Target t;
    const auto eq = text.find('=');
    t.label = text.substr(0, eq);
    std::string rest = eq == std::string::npos ? text : text.substr(eq + 1);
    auto comma = rest.find(',');
    t.uri = rest.substr(0, comma);
    if (const auto at = t.uri.find('@'); at != std::string::npos)
    {
        t.bundle = t.uri.substr(at + 1);
        t.uri = t.uri.substr(0, at);
    }
    while (comma != std::string::npos)
    {
        rest = rest.substr(comma + 1);
        comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        const auto e = item.find('=');
        if (e == std::string::npos)
            continue;
        if (item.substr(0, e) == "state")
        {
            const std::string path = item.substr(e + 1);
            std::ifstream file(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            if (! file || bytes.empty())
            {
                std::fprintf(stderr, "%s: cannot read the state %s\n", t.label.c_str(), path.c_str());
                return std::nullopt;
            }
            t.stateText = juceBase64(bytes);
        }
        else if (item.substr(0, e) == "program")
            t.program = std::clamp(std::atoi(item.c_str() + e + 1), 0, 16383);
        else
            t.overrides.emplace_back(item.substr(0, e), std::strtof(item.c_str() + e + 1, nullptr));
    }
    return t;
}
} // namespace

void printUsage(std::FILE* to, const char* program)
{
    std::fprintf(to,
                 "usage: %s [--block N] [--seconds S] [--rounds R] [--scenario idle|one note|12 notes|stress] "
                 "[--instances N] label=URI[@BUNDLE][,symbol=value...][,program=N][,state=FILE]...\n",
                 program);
}

/** Each target's InstanceCosts, measured in a child process of its own, one after another. */
int printInstanceCosts(const std::vector<Target>& targets, int block, int count)
{
    std::vector<InstanceCosts> all;
    for (const auto& target : targets)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0)
        {
            close(fds[0]);
            InstanceCosts costs;
            {
                Host host(block);
                costs = host.measureInstances(target, count);
            }
            const bool written = write(fds[1], &costs, sizeof costs) == (ssize_t) sizeof costs;
            _exit(written ? 0 : 1);
        }
        close(fds[1]);
        InstanceCosts costs;
        const bool read = ::read(fds[0], &costs, sizeof costs) == (ssize_t) sizeof costs;
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (! read || ! costs.ok)
        {
            std::fprintf(stderr, "%s: the instances could not be measured\n", target.label.c_str());
            return 1;
        }
        std::fprintf(stderr, "instances  %-24s %6.2f MiB each at %d\n", target.label.c_str(),
                     costs.residentMiB[InstanceCosts::kCounts - 1] / count, count);
        all.push_back(costs);
    }

    std::printf("\n%d instances of each, made one after another in a process of its own at %d Hz, %d-sample "
                "blocks: each created and activated (timed to the end of its first block), then playing a "
                "12-note chord for 8 s. Resident memory over what the process held before the first; "
                "\"extra\": what each instance after the first added. Idle: CPU time in run() of all %d "
                "together per second of silence, after 30 s of rest.\n\n",
                count, (int) kRate, block, count);
    std::printf("| per instance |");
    for (const auto& t : targets)
        std::printf(" %s |", t.label.c_str());
    std::printf("\n|---|");
    for (size_t t = 0; t < targets.size(); ++t)
        std::printf("---|");
    const auto row = [&](const char* name, auto cell)
    {
        std::printf("\n| %s |", name);
        for (const auto& c : all)
        {
            std::printf(" ");
            cell(c);
            std::printf(" |");
        }
    };
    for (int k = 0; k < InstanceCosts::kCounts; ++k)
    {
        if (k > 0 && all.front().counts[k] <= all.front().counts[k - 1])
            continue;
        const std::string name = "resident MiB, " + std::to_string(all.front().counts[k]) + " in one process";
        row(name.c_str(),
            [k](const InstanceCosts& c)
            {
                const int n = c.counts[k];
                std::printf("%.2f", c.residentMiB[k] / n);
                if (n > 1)
                    std::printf(" (extra %.2f)", (c.residentMiB[k] - c.residentMiB[0]) / (n - 1));
            });
    }
    row("create and activate, ms: median after the first (first, slowest)",
        [](const InstanceCosts& c) { std::printf("%.2f (%.1f, %.1f)", c.laterMs, c.firstMs, c.slowestMs); });
    const std::string idle = "CPU of " + std::to_string(count) + " idle instances, % of one core";
    row(idle.c_str(), [](const InstanceCosts& c) { std::printf("%.3f", c.idlePercent); });
    std::printf("\n");
    return 0;
}

int main(int argc, char** argv)
{
    int block = 256, rounds = 3, instances = 0;
    std::string only; // one scenario by name, or all
    double seconds = 10.0;
    std::vector<Target> targets;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            printUsage(stdout, argv[0]);
            return 0;
        }
        if (arg.rfind("-", 0) == 0 && arg != "--block" && arg != "--seconds" && arg != "--rounds" &&
            arg != "--scenario" && arg != "--instances")
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
            printUsage(stderr, argv[0]);
            return 2;
        }
        if (arg == "--block" && i + 1 < argc)
            block = std::atoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--scenario" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--instances" && i + 1 < argc)
            instances = std::clamp(std::atoi(argv[++i]), 1, 256);
        else if (auto target = parseTarget(arg))
            targets.push_back(*target);
        else
            return 2;
    }
    if (targets.empty() || block < 1 || rounds < 1)
    {
        printUsage(stderr, argv[0]);
        return 2;
    }

    // synthv1 starts a Qt application inside the plug-in; without a display it needs this.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (instances > 0)
        return printInstanceCosts(targets, block, instances);
    Host host(block);
    auto scenarios = makeScenarios(seconds);
    if (! only.empty())
        scenarios.erase(
            std::remove_if(scenarios.begin(), scenarios.end(), [&](const Scenario& sc) { return sc.name != only; }),
            scenarios.end());
    if (scenarios.empty())
    {
        std::fprintf(stderr, "%s: no scenario is called %s\n", argv[0], only.c_str());
        return 2;
    }

    // results[target][scenario] over rounds
    std::vector<std::vector<std::vector<Result>>> results(targets.size(),
                                                          std::vector<std::vector<Result>>(scenarios.size()));
    for (int r = 0; r < rounds; ++r)
        for (size_t s = 0; s < scenarios.size(); ++s)
            for (size_t t = 0; t < targets.size(); ++t)
            {
                Result res;
                if (! host.run(targets[t], scenarios[s], res))
                    return 1;
                results[t][s].push_back(res);
                std::fprintf(stderr, "round %d  %-10s %-24s %8.3f %%\n", r + 1, scenarios[s].name.c_str(),
                             targets[t].label.c_str(), res.cpuPercent);
            }

    std::printf("\n%d Hz, %d-sample blocks, %.0f s timed per scenario, %d interleaved rounds.\n"
                "CPU time in run() per second of audio (%% of one core): median [min-max]; "
                "highest p99 and slowest of the blocks' CPU times over the rounds (us, %% of the block); "
                "slowest block's wall time over all rounds (us)\n\n",
                (int) kRate, block, seconds, rounds);
    std::printf("| scenario |");
    for (const auto& t : targets)
        std::printf(" %s |", t.label.c_str());
    std::printf("\n|---|");
    for (size_t t = 0; t < targets.size(); ++t)
        std::printf("---|");
    std::printf("\n");
    const double blockMicros = 1e6 * block / kRate;
    for (size_t s = 0; s < scenarios.size(); ++s)
    {
        std::printf("| %s |", scenarios[s].name.c_str());
        for (size_t t = 0; t < targets.size(); ++t)
        {
            std::vector<double> cpu;
            double worst = 0.0, p99 = 0.0, worstCpu = 0.0;
            for (const auto& res : results[t][s])
            {
                cpu.push_back(res.cpuPercent);
                worst = std::max(worst, res.worstMicros);
                p99 = std::max(p99, res.p99CpuMicros);
                worstCpu = std::max(worstCpu, res.worstCpuMicros);
            }
            std::printf(" %.3f [%.3f-%.3f]; p99 CPU %.0f us (%.1f %%), slowest %.0f us (%.1f %%); worst wall %.0f us |",
                        median(cpu), *std::min_element(cpu.begin(), cpu.end()),
                        *std::max_element(cpu.begin(), cpu.end()), p99, 100.0 * p99 / blockMicros, worstCpu,
                        100.0 * worstCpu / blockMicros, worst);
        }
        std::printf("\n");
    }
    return 0;
}
