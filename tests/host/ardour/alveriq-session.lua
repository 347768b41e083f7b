-- ALVERIQ in Ardour, headless: run by ardour7-lua on the "None (Dummy)" backend (no sound card, no
-- display) as a user's session would run it.
--
--   ardour7-lua alveriq-session.lua create <VST3|LV2> <session folder> <render folder> <cutoff> <program> <order>
--   ardour7-lua alveriq-session.lua reopen <VST3|LV2> <session folder> <render folder>
--
-- "create" makes a session with one MIDI track playing ALVERIQ and a short phrase with the sustain
-- pedal and renders it ("default"). Then, with <order> "cutoff-then-program", it sets Cutoff from the
-- host (<cutoff> in the value the host's Cutoff control takes: normalised for VST3, Hz for LV2),
-- renders ("cutoff") and chooses the factory program labelled <program> from the host's program
-- list; with "program-then-cutoff", the order a player goes, it chooses the program, renders
-- ("program") and then sets Cutoff. It renders the result ("edited") and saves. "reopen" loads the
-- saved session in a fresh process and renders "reopened".
--
-- Every step prints one line ("step: ..."); the host's own Cutoff value is printed as
-- "host-cutoff <when> <value>". Any failure prints "FAILED: <why>" and exits with status 1.

io.stdout:setvbuf("line")

local kSessionName = "alveriq"
local kSampleRate = 48000
local kTicksPerBeat = 1920 -- Ardour's beat ticks; the session's tempo is 120 bpm, a beat is 0.5 s
local kRenderSeconds = 12  -- the phrase ends at 9 s; the rest is its release and reverb

local function fail(why)
    print("FAILED: " .. why)
    os.exit(1)
end

local function step(text)
    print("step: " .. text)
end

local mode, format, sessionDir, renderDir, cutoff, programLabel, order =
    arg[1], arg[2], arg[3], arg[4], tonumber(arg[5]), arg[6], arg[7]
if (mode ~= "create" and mode ~= "reopen") or (format ~= "VST3" and format ~= "LV2") or not renderDir then
    fail("usage: alveriq-session.lua create|reopen VST3|LV2 <session folder> <render folder> [<cutoff> <program> <order>]")
end
if mode == "create" and (not cutoff or not programLabel or (order ~= "cutoff-then-program" and order ~= "program-then-cutoff")) then
    fail("create needs the Cutoff value, the program label and the order")
end

-- Hidden by default because it makes no sound; here no sound card is the point.
ARDOUR.config():set_hide_dummy_backend(false)

--------------------------------------------------------------------------------------------------
-- The phrase, in beats at 120 bpm (beat b starts at b / 2 seconds):
--   a single C4 from 1 to 3 (0.5-1.5 s), no pedal;
--   pedal down at 6, a C major chord from 6.5 to 7.5 (3.25-3.75 s), pedal up at 12 (6 s);
--   the same chord from 16.5 to 17.5 (8.25-8.75 s) without the pedal.
local kNotes = {
    { beat = 1, length = 2, note = 60 },
    { beat = 6.5, length = 1, note = 64 }, { beat = 6.5, length = 1, note = 67 }, { beat = 6.5, length = 1, note = 72 },
    { beat = 16.5, length = 1, note = 64 }, { beat = 16.5, length = 1, note = 67 }, { beat = 16.5, length = 1, note = 72 },
}
local kPedal = { { beat = 6, value = 127 }, { beat = 12, value = 0 } }

local function ticks(beats)
    return math.floor(beats * kTicksPerBeat + 0.5)
end

-- Lua cannot make an empty MIDI region directly; bouncing the empty track through a MIDI
-- processor that comes with Ardour gives one of the right length, which then gets the phrase.
local function writePhrase(session, track)
    local thru = ARDOUR.LuaAPI.new_luaproc(session, "MIDI Note Mapper")
    if thru:isnil() then fail("Ardour's \"MIDI Note Mapper\" script is missing") end
    track:add_processor_by_index(thru, 0, nil, true)
    local region = track:bounce_range(0, kRenderSeconds * kSampleRate, ARDOUR.InterThreadInfo(), thru, true, "phrase", false)
    track:remove_processor(thru, nil, true)
    if region:isnil() or region:to_midiregion():isnil() then fail("could not make a MIDI region") end
    track:playlist():add_region(region, Temporal.timepos_t(0), 1, false)

    local model = region:to_midiregion():model()
    local command = model:new_note_diff_command("phrase")
    for _, n in ipairs(kNotes) do
        command:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats(0, ticks(n.beat)), Temporal.Beats(0, ticks(n.length)), n.note, 100))
    end
    model:apply_command(session, command)

    local pedal = model:automation_control(Evoral.Parameter(ARDOUR.AutomationType.MidiCCAutomation, 0, 64), true)
    if pedal:isnil() then fail("the region has no sustain pedal lane") end
    for _, p in ipairs(kPedal) do
        pedal:alist():add(Temporal.timepos_t.from_ticks(ticks(p.beat)), p.value, false, false)
    end

    local count = 0
    for _ in ARDOUR.LuaAPI.note_list(model):iter() do count = count + 1 end
    if count ~= #kNotes then fail("the region holds " .. count .. " notes instead of " .. #kNotes) end
    step("phrase written: " .. count .. " notes, pedal at beats 6 and 12")
end

--------------------------------------------------------------------------------------------------
local function pluginType()
    return format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
end

local function instrumentOf(session)
    for route in session:get_routes():iter() do
        local track = route:to_track()
        if not track:isnil() then
            local proc = route:the_instrument()
            if not proc:isnil() then return track, proc end
        end
    end
    fail("no track with an instrument in the session")
end

-- The host control the user sees as "Cutoff": a plug-in parameter named so in VST3, the property
-- with the parameter's URI in LV2.
local function cutoffControl(proc)
    local name = format == "VST3" and "Cutoff" or "property-urn:tarvexia:alveriq:cutoff"
    local automatable = proc:to_automatable()
    for param in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(param, false)
        if not control:isnil() and control:name() == name then return control end
    end
    fail("the plug-in shows no control \"" .. name .. "\"")
end

local function settle()
    -- Ardour hands parameter changes to the plug-in in its process callback.
    ARDOUR.LuaAPI.wait_for_process_callback(8, 5000000)
end

local function printHostCutoff(proc, when)
    print(string.format("host-cutoff %s %.6g", when, cutoffControl(proc):get_value()))
end

local function copyFile(from, to)
    local input = io.open(from, "rb")
    if not input then fail("cannot read " .. from) end
    local output = io.open(to, "wb")
    if not output then fail("cannot write " .. to) end
    output:write(input:read("a"))
    input:close()
    output:close()
end

-- Renders the track through ALVERIQ with Ardour's bounce (the region played through the track's
-- processors up to the instrument, in this thread while the engine waits) and copies the two channels
-- to <render folder>/<name>-L.wav and -R.wav, 32-bit float. Not the session export: from a Lua
-- session, Ardour 7.3's export corrupts its heap now and then, with its own synthesizer too.
local function render(session, name)
    local track, proc = instrumentOf(session)
    local region = track:bounce_range(0, kRenderSeconds * kSampleRate, ARDOUR.InterThreadInfo(), proc, true, name, false)
    if region:isnil() then fail("rendering " .. name .. " failed") end
    for channel, side in ipairs({ "L", "R" }) do
        local source = region:source(channel - 1)
        if source:isnil() then fail(name .. " has no channel " .. side) end
        copyFile(source:to_filesource():path(), renderDir .. "/" .. name .. "-" .. side .. ".wav")
    end
    step("rendered " .. name)
end

--------------------------------------------------------------------------------------------------
local function create()
    local session = create_session(sessionDir, kSessionName, kSampleRate)
    if not session then fail("could not create a session in " .. sessionDir) end

    -- Created without the instrument, then given it: creating a track with its instrument in one go
    -- sometimes registers its audio outputs twice on this Ardour and aborts.
    local tracks = session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                          ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, ARDOUR.PluginInfo(),
                                          nil, nil, 1, "Keys", ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true, false)
    if tracks:size() ~= 1 then fail("could not create a MIDI track") end
    local track = tracks:front()
    writePhrase(session, track)

    local plugin = ARDOUR.LuaAPI.new_plugin(session, "ALVERIQ", pluginType(), "")
    if plugin:isnil() then fail("Ardour does not find ALVERIQ as " .. format .. " (check VST3_PATH / LV2_PATH)") end
    track:add_processor_by_index(plugin, 0, nil, true)
    local _, proc = instrumentOf(session)
    step("ALVERIQ " .. format .. " on track " .. track:name())
    settle()
    printHostCutoff(proc, "default")
    render(session, "default")

    local function setCutoff()
        cutoffControl(proc):set_value(cutoff, PBD.GroupControlDisposition.NoGroup)
        settle()
        printHostCutoff(proc, "set")
    end
    local function chooseProgram()
        local plug = proc:to_insert():plugin(0)
        local preset = plug:preset_by_label(programLabel)
        if not preset or not preset.valid then fail("the host lists no program \"" .. programLabel .. "\"") end
        if not plug:load_preset(preset) then fail("the host could not choose program \"" .. programLabel .. "\"") end
        settle()
        step("program chosen: " .. programLabel)
        printHostCutoff(proc, "program")
    end
    if order == "cutoff-then-program" then
        setCutoff()
        render(session, "cutoff")
        chooseProgram()
    else
        chooseProgram()
        render(session, "program")
        setCutoff()
    end
    render(session, "edited")

    if session:save_state("", false, false, false, false, false) ~= 0 then fail("saving the session failed") end
    step("saved")
end

local function reopen()
    local session = load_session(sessionDir, kSessionName)
    if not session then fail("could not open the session in " .. sessionDir) end
    local _, proc = instrumentOf(session)
    settle()
    printHostCutoff(proc, "reopened")
    render(session, "reopened")
end

if mode == "create" then create() else reopen() end
-- Lua's references to tracks and plug-ins go before the session does.
collectgarbage()
close_session()
step("done")
