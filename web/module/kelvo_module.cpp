// The core as a WebAssembly module for the page (web/page/): the option
// table, the memory entry point clean_song and the report's line of a song,
// and the events of a song as the core's reader decodes them, for drawing.
// No file is touched; every call works on bytes handed over from
// JavaScript.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filters/change_counts.h"
#include "filters/settings.h"
#include "filters/song_run.h"
#include "kelvo/collection_plan.h"
#include "kelvo/collection_text.h"
#include "kelvo/option_table.h"
#include "kelvo/song_result.h"
#include "smf/byte_io.h"
#include "smf/defects.h"
#include "smf/diagnostics.h"
#include "smf/header.h"
#include "smf/repairs.h"
#include "smf/stream_context.h"
#include "smf/track_reader.h"

namespace {

using emscripten::val;

// Whether an option can change what the song sounds like on a GS module,
// for the page's words; the README's table of the page says why for each.
struct sound_change {
    std::string_view key;
    bool changes_sound;
};
constexpr sound_change sound_changes[] = {
    {"Ec", false}, {"Et", true}, {"Fe", true}, {"Ft", false}, {"Fr", false},          {"Gb", true},
    {"Ge", false}, {"Rg", true}, {"Rp", true}, {"Sc", false}, {"keep_length", false}, {"repair", true},
    {"reset_room", false}, {"pace", false},
};

bool changes_sound(std::string_view key) {
    for (const sound_change& entry : sound_changes) {
        if (entry.key == key) {
            return entry.changes_sound;
        }
    }
    return true;
}

std::string option_key(const kelvo::option_entry& entry) { return {entry.letter, entry.sub_letter}; }

val option_row(std::string_view word, const std::string& key, int highest, std::string_view usage,
               std::string_view summary) {
    val row = val::object();
    row.set("word", std::string(word));
    row.set("key", key);
    row.set("highest", highest);
    row.set("usage", std::string(usage));
    row.set("summary", std::string(summary));
    row.set("changesSound", changes_sound(key));
    return row;
}

val options() {
    val rows = val::array();
    for (const kelvo::option_entry& entry : kelvo::option_table) {
        rows.call<void>("push", option_row(kelvo::option_word_text(entry), option_key(entry), entry.highest,
                                           entry.usage, entry.summary));
    }
    struct long_row {
        const kelvo::word_entry* word;
        const char* key;
    };
    // --reset-room as a choice on or off, at its default room.
    for (const long_row& row : {long_row{&kelvo::keep_length_word, "keep_length"}, long_row{&kelvo::repair_word, "repair"},
                                long_row{&kelvo::reset_room_word, "reset_room"}, long_row{&kelvo::pace_word, "pace"}}) {
        const std::string_view word = row.word->word.substr(0, row.word->word.find('['));
        rows.call<void>("push", option_row(word, row.key, 1, row.word->usage, row.word->summary));
    }
    return rows;
}

[[noreturn]] void throw_error(const std::string& text) {
    val::global("Error").new_(text).throw_();
}

// A level as the page gives it: a number from 0 to the highest, or a
// boolean (true is level 1); absent is 0.
std::int16_t level_of(const val& settings, const std::string& key, int highest) {
    const val value = settings[key];
    if (value.isUndefined() || value.isNull()) {
        return 0;
    }
    if (value.isTrue() || value.isFalse()) {
        return value.isTrue() ? 1 : 0;
    }
    if (!value.isNumber()) {
        throw_error("kelvo.clean: the setting " + key + " is neither a number nor a boolean");
    }
    const double level = value.as<double>();
    if (!(level >= 0 && level <= highest) || level != static_cast<double>(static_cast<int>(level))) {
        throw_error("kelvo.clean: the setting " + key + " takes a level from 0 to " + std::to_string(highest));
    }
    return static_cast<std::int16_t>(level);
}

filters::settings settings_of(const val& settings) {
    filters::settings opt;
    if (settings.isUndefined() || settings.isNull()) {
        return opt;
    }
    for (const kelvo::option_entry& entry : kelvo::option_table) {
        opt.*entry.level = level_of(settings, option_key(entry), entry.highest);
    }
    opt.keep_length = level_of(settings, "keep_length", 1) != 0;
    opt.repair = level_of(settings, "repair", 1) != 0;
    opt.pace = level_of(settings, "pace", 1) != 0;
    // On (true or 1): the default room; else its milliseconds, as
    // --reset-room=MS takes them.
    const val room = settings["reset_room"];
    if (room.isNumber() && room.as<double>() > 1) {
        const double ms = room.as<double>();
        if (!(ms >= filters::reset_room_least && ms <= filters::reset_room_most) || ms != static_cast<double>(static_cast<int>(ms))) {
            throw_error("kelvo.clean: the setting reset_room takes 0, 1 or milliseconds from " +
                        std::to_string(filters::reset_room_least) + " to " + std::to_string(filters::reset_room_most));
        }
        opt.reset_room = static_cast<std::int16_t>(ms);
    } else if (level_of(settings, "reset_room", 1) != 0) {
        opt.reset_room = filters::reset_room_default;
    }
    return opt;
}

// The bytes of a Uint8Array, copied into the module's memory in one piece.
std::vector<std::uint8_t> bytes_of(const val& array) {
    std::vector<std::uint8_t> bytes(array["length"].as<std::size_t>());
    val(emscripten::typed_memory_view(bytes.size(), bytes.data())).call<void>("set", array);
    return bytes;
}

// A Uint8Array of JavaScript's own, which outlives the module's memory.
val array_of(const std::vector<std::uint8_t>& bytes) {
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(bytes.size(), bytes.data()));
}

val clean(const val& song, const val& settings, const val& name, const val& output) {
    const filters::settings opt = settings_of(settings);
    const std::vector<std::uint8_t> bytes = bytes_of(song);
    const filters::clean_result result = filters::clean_song(bytes, opt, true);

    kelvo::song s;
    s.input = name.isString() ? name.as<std::string>() : "song.mid";
    s.output = output.isString() ? output.as<std::string>() : s.input;
    s.bytes_in = bytes.size();
    s.result = result.status == 0 ? kelvo::outcome::cleaned : kelvo::outcome::refused;
    s.bytes_out = result.song.size();
    kelvo::take_result(s, result, opt);

    val out = val::object();
    out.set("status", result.status);
    out.set("song", array_of(result.song));
    out.set("log", result.log);
    out.set("messages", result.messages);
    out.set("error", std::string(smf::info(result.error).name));
    out.set("hint", s.hint);
    out.set("where", result.where);
    out.set("noSong", result.no_song);
    val changes = val::object();
    for (const filters::change_field& field : filters::change_fields) {
        changes.set(field.name, static_cast<double>(result.changes.*field.count));
    }
    out.set("changes", changes);
    val repairs = val::object();
    for (std::size_t kind = 0; kind < smf::repair_kind_count; ++kind) {
        repairs.set(std::string(smf::repair_names[kind]), result.repairs.of[kind]);
    }
    out.set("repairs", repairs);
    // What --reset-room and --pace did, as the report's "timing" has it.
    val timing = val::object();
    timing.set("reset_room", static_cast<double>(result.changes.reset_room));
    timing.set("paced", static_cast<double>(result.changes.paced));
    timing.set("ticks_added", static_cast<double>(result.changes.ticks_added));
    timing.set("usec_added", static_cast<double>(result.changes.usec_added));
    out.set("timing", timing);
    out.set("eventsIn", static_cast<double>(result.events_in));
    out.set("eventsOut", static_cast<double>(result.events_out));
    out.set("report", kelvo::json_line(s, opt));
    return out;
}

// Every event of a track as five numbers: the track (from 1), the tick,
// the status, and two data bytes (for a meta event its type and 0; for an
// exclusive 0 and 0).
class event_recorder final : public smf::event_handler {
public:
    event_recorder(smf::stream_context& ctx, std::vector<std::int32_t>& out) : ctx_(ctx), out_(out) {}

    void begin_track() override {}
    void channel_message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        add(status, data1, data2);
    }
    // A time signature gives the page its bars: its numerator and the
    // power of two of its denominator, as nn * 256 + dd.
    void meta_event(std::uint8_t type, smf::data_view data) override {
        const bool beats = type == smf::time_signature && data.length >= 2;
        add(smf::meta_status, type, beats ? data.bytes[0] * 256 + data.bytes[1] : 0);
    }
    void exclusive(smf::data_view) override { add(smf::exclusive_status, 0, 0); }
    void f7_packet(smf::data_view) override { add(smf::f7_packet_status, 0, 0); }
    void end_track() override {}

private:
    void add(std::uint8_t status, std::uint8_t data1, std::int32_t data2) {
        out_.insert(out_.end(), {ctx_.current_track, ctx_.track.current_time, status, data1, data2});
    }

    smf::stream_context& ctx_;
    std::vector<std::int32_t>& out_;
};

val events(const val& song) {
    const std::vector<std::uint8_t> bytes = bytes_of(song);
    smf::text_diagnostics quiet(false);
    smf::stream_context ctx(quiet);
    smf::memory_source source(bytes);
    ctx.in.attach(source, quiet);
    std::vector<std::int32_t> numbers;
    bool ok = true;
    try {
        smf::read_header(ctx);
        event_recorder recorder(ctx, numbers);
        for (std::uint32_t track = 1; track <= ctx.header.track_count; ++track) {
            ctx.current_track = static_cast<std::int32_t>(track);
            smf::read_track(ctx, recorder);
        }
    } catch (const smf::run_failure&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    val out = val::object();
    out.set("ok", ok);
    out.set("division", ctx.header.division);
    out.set("tracks", ctx.header.track_count);
    out.set("events", val::global("Int32Array").new_(emscripten::typed_memory_view(numbers.size(), numbers.data())));
    return out;
}

val clean_named(const val& song, const val& settings, const val& name) { return clean(song, settings, name, val::undefined()); }
val clean_plain(const val& song, const val& settings) { return clean(song, settings, val::undefined(), val::undefined()); }

}  // namespace

EMSCRIPTEN_BINDINGS(kelvo) {
    emscripten::function("options", &options);
    emscripten::function("events", &events);
    // By the number of arguments: the song's name and its output's are
    // optional.
    emscripten::function("clean", &clean_plain);
    emscripten::function("clean", &clean_named);
    emscripten::function("clean", &clean);
}
