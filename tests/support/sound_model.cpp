/*
 * Plays a song event by event through a model of a sound module and returns the notes it hears, so
 * that two songs can be compared note by note. heard_notes merges the events of all tracks into
 * one order and hands them to module::event, which changes the channel models. Notes that stop
 * pass through end_if into heard_, and finish closes the rest, sorts the list and gives it away. A
 * note's stop state is copied from its channel at that moment, so a handler ends notes first and
 * changes the state afterwards. first_difference puts the first mismatch of two such lists into
 * words.
 */
#include "support/sound_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <tuple>

namespace kt {

namespace {

constexpr std::uint8_t bank_msb_cc = 0;
constexpr std::uint8_t modulation_cc = 1;
constexpr std::uint8_t data_entry_msb_cc = 6;
constexpr std::uint8_t volume_cc = 7;
constexpr std::uint8_t pan_cc = 10;
constexpr std::uint8_t expression_cc = 11;
constexpr std::uint8_t bank_lsb_cc = 32;
constexpr std::uint8_t data_entry_lsb_cc = 38;
constexpr std::uint8_t hold_cc = 64;
constexpr std::uint8_t sostenuto_cc = 66;
constexpr std::uint8_t reverb_cc = 91;
constexpr std::uint8_t nrpn_lsb_cc = 98;
constexpr std::uint8_t nrpn_msb_cc = 99;
constexpr std::uint8_t rpn_lsb_cc = 100;
constexpr std::uint8_t rpn_msb_cc = 101;
constexpr std::uint8_t all_sound_off_cc = 120;
constexpr std::uint8_t reset_controllers_cc = 121;
constexpr std::uint8_t all_notes_off_cc = 123;

// Starts after the F0, because body_of strips the status byte and the length before the
// comparison, and includes the closing F7.
constexpr std::uint8_t gs_reset_body[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

bool is_switch(std::uint8_t controller) { return controller >= 64 && controller <= 67; }
// The threshold is 64, so a pedal value of 63 is off and 64 is on.
bool is_on(std::uint8_t value) { return value >= 0x40; }

// Which parameter a data entry reaches.
struct selection {
    enum class kind : std::uint8_t { none, rpn, nrpn };
    kind last = kind::none;
    // Both pairs start at 7F/7F, which selects nothing. A single half is enough to leave that
    // state: RPN MSB 0 alone gives 00/7F, which counts as a selection.
    std::array<std::uint8_t, 2> rpn{0x7F, 0x7F};   // MSB, LSB
    std::array<std::uint8_t, 2> nrpn{0x7F, 0x7F};

    // Packs the kind and both halves into one map key and leaves `number` untouched when nothing
    // is selected. NRPN 01/20 (hex) becomes 16384 + 128 + 32 = 16544, while RPN 01/20 becomes 160.
    bool chosen(std::uint16_t& number) const {
        if (last == kind::none) return false;
        const auto& pair = last == kind::rpn ? rpn : nrpn;
        if (pair[0] == 0x7F && pair[1] == 0x7F) return false;
        number = static_cast<std::uint16_t>((last == kind::nrpn ? 1u << 14 : 0u) | unsigned{pair[0]} << 7 | pair[1]);
        return true;
    }
};

// The record is filled in two steps: key_down writes the start half, end_if the stop half. Until
// then the note stays in its channel's list, held by its key or by a pedal.
struct sounding_note {
    note_record record;
    bool key_down = true;
    bool held_by_sostenuto = false;
};

struct channel_model {
    channel_state state = channel_state::module_default();
    selection select;
    std::vector<sounding_note> notes;

    bool hold() const { return is_on(state.controllers[hold_cc]); }
};

class module {
public:
    explicit module(std::size_t tracks) : pending_(tracks) {}

    // Expects resolved events whose first byte is the status. The pending exclusive is kept per
    // track, since in the merged order events of other tracks may come between two packets of one
    // track without breaking them.
    void event(std::size_t track, const smf_event& e) {
        const std::uint8_t status = e.data[0];
        if (status == 0xF0 || status == 0xF7) {
            exclusive(pending_[track], e);
            return;
        }
        // Anything else between breaks an exclusive in packets.
        pending_[track].open = false;
        // Higher status bytes, meta events among them, have no effect beyond closing the pending
        // exclusive above.
        if (status < 0xF0) channel_message(e);
    }

    // Moves the list out, so it can be called once per module. Sorting over all fields of the
    // record makes the result independent of the order in which the notes ended.
    std::vector<note_record> finish() {
        for (auto& ch : channels_) end_all(ch, still_sounding);
        std::sort(heard_.begin(), heard_.end());
        return std::move(heard_);
    }

private:
    // An F0 without its F7 so far, in its track.
    struct pending_exclusive {
        bool open = false;
        bytes joined;
    };

    void channel_message(const smf_event& e) {
        channel_model& ch = channels_[static_cast<std::size_t>(e.channel())];
        const std::uint8_t kind = e.data[0] & 0xF0;
        switch (kind) {
            case 0x80: key_up(ch, e.data[1], e.time); break;
            case 0x90:
                if (e.data[2] == 0) {
                    key_up(ch, e.data[1], e.time);
                } else {
                    key_down(ch, static_cast<std::uint8_t>(e.channel()), e.data[1], e.data[2], e.time);
                }
                break;
            case 0xB0: control_change(ch, e.data[1], e.data[2], e.time); break;
            case 0xC0:
                // The bank controllers take effect here and not when they arrive. With controller
                // 0 at 8, a program change stores bank 8; a later controller 0 of 16 changes the
                // controller value but leaves bank_msb at 8.
                ch.state.program = e.data[1];
                ch.state.bank_msb = ch.state.controllers[bank_msb_cc];
                ch.state.bank_lsb = ch.state.controllers[bank_lsb_cc];
                break;
            case 0xD0: ch.state.pressure = e.data[1]; break;
            // Seven bits from each byte, the LSB first in the message: 00 40 (hex) gives 64 << 7 =
            // 8192, the centre.
            case 0xE0: ch.state.bend = static_cast<std::uint16_t>(e.data[2] << 7 | e.data[1]); break;
            default: break;  // polyphonic key pressure
        }
    }

    void key_down(channel_model& ch, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity,
                  std::uint32_t time) {
        // Comes before the new note is added, or the predicate would match that one too. It keeps
        // at most one note per key in the list, which key_up relies on.
        end_if(ch, time, [key](const sounding_note& n) { return n.record.key == key; });
        sounding_note n;
        n.record.channel = channel;
        n.record.key = key;
        n.record.velocity = velocity;
        n.record.start = time;
        n.record.at_start = ch.state;
        ch.notes.push_back(std::move(n));
    }

    void key_up(channel_model& ch, std::uint8_t key, std::uint32_t time) {
        for (auto& n : ch.notes)
            if (n.record.key == key) n.key_down = false;
        // Releasing the key need not end the note: the flag is cleared first, then the pedals
        // decide.
        end_released(ch, time);
    }

    // The notes that neither a key nor a pedal holds any more.
    void end_released(channel_model& ch, std::uint32_t time) {
        const bool hold = ch.hold();
        end_if(ch, time, [hold](const sounding_note& n) { return !n.key_down && !hold && !n.held_by_sostenuto; });
    }

    // The one way a note leaves a channel. It copies ch.state into the record, so callers must not
    // have changed the state yet. The predicate is asked once per note, and the notes that stay
    // keep their order.
    template <typename Pred>
    void end_if(channel_model& ch, std::uint32_t time, Pred ends) {
        std::vector<sounding_note> kept;
        for (auto& n : ch.notes) {
            if (ends(n)) {
                n.record.stop = time;
                n.record.at_stop = ch.state;
                heard_.push_back(std::move(n.record));
            } else {
                kept.push_back(std::move(n));
            }
        }
        ch.notes = std::move(kept);
    }

    void end_all(channel_model& ch, std::uint32_t time) {
        end_if(ch, time, [](const sounding_note&) { return true; });
    }

    // Stores the new value last, so that notes ended by a released pedal carry the state in which
    // it was still down.
    void set_switch(channel_model& ch, std::uint8_t controller, bool on, std::uint32_t time) {
        const bool was_on = is_on(ch.state.controllers[controller]);
        // Marks notes on the change from off to on alone. A note struck later starts with the flag
        // false, and a repeated "on" doesn't catch it.
        if (controller == sostenuto_cc && on && !was_on) {
            for (auto& n : ch.notes) n.held_by_sostenuto = n.key_down;
        }
        if (was_on && !on) {
            if (controller == sostenuto_cc) {
                // Ends under the stop state of a pedal still down.
                const bool hold = ch.hold();
                end_if(ch, time,
                       [hold](const sounding_note& n) { return n.held_by_sostenuto && !n.key_down && !hold; });
                // Cleared after end_if, whose predicate reads the flag. The notes that remain now
                // depend on their key or the hold pedal.
                for (auto& n : ch.notes) n.held_by_sostenuto = false;
            } else if (controller == hold_cc) {
                // end_released would not do here: the stored value still says the hold pedal is
                // on, so it would end nothing.
                end_if(ch, time, [](const sounding_note& n) { return !n.key_down && !n.held_by_sostenuto; });
            }
        }
        // Any "on" value becomes 127 and any "off" value 0, so two songs that press the pedal with
        // 100 and with 64 compare equal.
        ch.state.controllers[controller] = on ? 127 : 0;
    }

    // Writes one half of the selected parameter, 0 for the MSB and 1 for the LSB, and keeps the
    // other. A first MSB of 2 gives {2, not_set}; an LSB of 0 after it gives {2, 0}. Without a
    // selection the value is dropped.
    void data_entry(channel_model& ch, std::size_t half, std::uint8_t value) {
        std::uint16_t number = 0;
        if (!ch.select.chosen(number)) return;
        auto [at, added] = ch.state.parameters.try_emplace(
            number, std::array<std::uint8_t, 2>{channel_state::not_set, channel_state::not_set});
        at->second[half] = value;
    }

    void control_change(channel_model& ch, std::uint8_t controller, std::uint8_t value, std::uint32_t time) {
        switch (controller) {
            case data_entry_msb_cc: data_entry(ch, 0, value); return;
            case data_entry_lsb_cc: data_entry(ch, 1, value); return;
            case 96:
            case 97: return;  // increment and decrement: not for GS
            // Each select replaces one half and keeps the other, and makes its kind the current
            // one even when the value is unchanged.
            case nrpn_lsb_cc: ch.select.nrpn[1] = value; ch.select.last = selection::kind::nrpn; return;
            case nrpn_msb_cc: ch.select.nrpn[0] = value; ch.select.last = selection::kind::nrpn; return;
            case rpn_lsb_cc: ch.select.rpn[1] = value; ch.select.last = selection::kind::rpn; return;
            case rpn_msb_cc: ch.select.rpn[0] = value; ch.select.last = selection::kind::rpn; return;
            case all_sound_off_cc: end_all(ch, time); return;
            case reset_controllers_cc:
                // The pedals go off: every released note ends.
                end_if(ch, time, [](const sounding_note& n) { return !n.key_down; });
                for (auto& n : ch.notes) n.held_by_sostenuto = false;
                for (std::size_t sw = 64; sw <= 67; ++sw) ch.state.controllers[sw] = 0;
                ch.state.bend = 8192;
                ch.state.pressure = 0;
                ch.state.controllers[modulation_cc] = 0;
                ch.state.controllers[expression_cc] = 127;
                ch.select = selection{};
                return;
            default: break;
        }
        // Controller 122 meets neither this condition nor the next and is ignored. The limit of
        // 120 below also guards the index, as the array has 120 entries.
        if (controller >= all_notes_off_cc) {
            for (auto& n : ch.notes) n.key_down = false;
            end_released(ch, time);
        } else if (controller < 120) {
            if (is_switch(controller)) {
                set_switch(ch, controller, is_on(value), time);
            } else {
                ch.state.controllers[controller] = value;
            }
        }
    }

    // Skips the status byte and the length, whose bytes have the high bit set except the last. For
    // F0 0A the body starts at index 2, for F0 81 00 at index 3. A truncated event gives an empty
    // body.
    static bytes body_of(const smf_event& e) {
        // After the status byte: the length as a variable-length quantity.
        std::size_t at = 1;
        while (at < e.data.size() && (e.data[at] & 0x80) != 0) ++at;
        return bytes(e.data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, e.data.size())), e.data.end());
    }

    // Joins packets until one ends with F7. An F0 discards whatever was unfinished in its track,
    // and an F7 packet is appended only while an exclusive is open.
    void exclusive(pending_exclusive& p, const smf_event& e) {
        const bytes body = body_of(e);
        if (e.data[0] == 0xF0) {
            p.joined = body;
            p.open = true;
        } else if (p.open) {
            p.joined.insert(p.joined.end(), body.begin(), body.end());
        } else {
            return;  // a packet of its own
        }
        // The test for empty must come first, as back() needs a byte. Without a final F7 the
        // exclusive stays open for the next packet.
        if (p.joined.empty() || p.joined.back() != 0xF7) return;
        p.open = false;
        // The form with both ends given also compares the lengths, so a longer or shorter
        // exclusive doesn't match.
        if (std::equal(p.joined.begin(), p.joined.end(), std::begin(gs_reset_body), std::end(gs_reset_body))) {
            for (auto& ch : channels_) {
                // Before the defaults are loaded, so that the stop state is what the channel held
                // when the reset completed.
                end_all(ch, e.time);
                ch.state = channel_state::module_default();
                ch.select = selection{};
            }
        }
    }

    std::array<channel_model, 16> channels_;
    std::vector<pending_exclusive> pending_;
    std::vector<note_record> heard_;
};

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// Reverses the packing of selection::chosen: 16544 is shown as "NRPN 01/20".
std::string parameter_name(std::uint16_t number) {
    return std::string((number >> 14) != 0 ? "NRPN " : "RPN ") + hex2(number >> 7 & 0x7F) + "/" + hex2(number & 0x7F);
}

std::string data_text(const std::array<std::uint8_t, 2>& data) {
    // 0xFF can stand for a missing half because MIDI data bytes end at 7F.
    const auto part = [](std::uint8_t v) { return v == channel_state::not_set ? std::string("--") : hex2(v); };
    return part(data[0]) + " " + part(data[1]);
}

// What differs between two states, "" when nothing does.
std::string state_difference(const channel_state& a, const channel_state& b) {
    std::string text;
    const auto add = [&text](const std::string& what, const std::string& in, const std::string& out) {
        text += "\n      " + what + ": " + in + " in the input, " + out + " in the output";
    };
    // Program and bank are compared as one value, so that a change in any of the three gives a
    // single line showing all of them.
    if (std::tie(a.program, a.bank_msb, a.bank_lsb) != std::tie(b.program, b.bank_msb, b.bank_lsb)) {
        const auto shown = [](const channel_state& s) {
            return std::to_string(s.program) + " (bank " + std::to_string(s.bank_msb) + "/" +
                   std::to_string(s.bank_lsb) + ")";
        };
        add("program", shown(a), shown(b));
    }
    for (std::size_t c = 0; c < a.controllers.size(); ++c)
        if (a.controllers[c] != b.controllers[c])
            add("controller " + std::to_string(c), std::to_string(a.controllers[c]), std::to_string(b.controllers[c]));
    if (a.bend != b.bend) add("pitch bend", std::to_string(a.bend), std::to_string(b.bend));
    if (a.pressure != b.pressure) add("channel pressure", std::to_string(a.pressure), std::to_string(b.pressure));
    // Used as a sorted set: a parameter present in either state, or in both, is looked at once, in
    // ascending order.
    std::map<std::uint16_t, bool> numbers;
    for (const auto& p : a.parameters) numbers[p.first] = true;
    for (const auto& p : b.parameters) numbers[p.first] = true;
    for (const auto& [number, unused] : numbers) {
        const auto in = a.parameters.find(number);
        const auto out = b.parameters.find(number);
        const std::string in_text = in == a.parameters.end() ? "unset" : data_text(in->second);
        const std::string out_text = out == b.parameters.end() ? "unset" : data_text(out->second);
        if (in_text != out_text) add(parameter_name(number), in_text, out_text);
    }
    return text;
}

}  // namespace

// Controllers not set here stay 0; bend, pressure, program and bank keep the member defaults, and
// no parameter is set. Each channel model also starts from this state.
channel_state channel_state::module_default() {
    channel_state s;
    s.controllers[volume_cc] = 100;
    s.controllers[pan_cc] = 64;
    s.controllers[expression_cc] = 127;
    s.controllers[reverb_cc] = 40;
    return s;
}

std::vector<note_record> heard_notes(const smf_song& song) {
    struct place {
        std::uint32_t time;
        std::size_t track;
        std::size_t index;
    };
    std::vector<place> order;
    for (std::size_t t = 0; t < song.tracks.size(); ++t)
        for (std::size_t i = 0; i < song.tracks[t].size(); ++i) order.push_back({song.tracks[t][i].time, t, i});
    // Track and index together are unique, so no two places compare equal and an unstable sort
    // still gives one fixed order.
    std::sort(order.begin(), order.end(), [](const place& a, const place& b) {
        return std::tie(a.time, a.track, a.index) < std::tie(b.time, b.track, b.index);
    });
    module m(song.tracks.size());
    for (const place& p : order) m.event(p.track, song.tracks[p.track][p.index]);
    return m.finish();
}

std::string describe(const note_record& note) {
    return "channel " + std::to_string(note.channel + 1) + ", key " + std::to_string(note.key) + ", velocity " +
           std::to_string(note.velocity) + ", ticks " + std::to_string(note.start) + ".." +
           (note.stop == still_sounding ? std::string("end") : std::to_string(note.stop));
}

// Expects both lists sorted as heard_notes returns them; otherwise the first mismatch by position
// says little.
std::string first_difference(const std::vector<note_record>& input, const std::vector<note_record>& output) {
    const std::size_t common = std::min(input.size(), output.size());
    std::size_t i = 0;
    while (i < common && input[i] == output[i]) ++i;
    if (i == common && input.size() == output.size()) return "";
    const std::string counts =
        " (" + std::to_string(input.size()) + " notes in the input, " + std::to_string(output.size()) + " in the output)";
    // One list is the beginning of the other. With 5 notes in the input and 4 equal ones in the
    // output, i is 4 and input[4] is reported as missing.
    if (i == common) {
        const bool input_longer = input.size() > output.size();
        const note_record& extra = input_longer ? input[i] : output[i];
        return std::string(input_longer ? "missing in the output: " : "only in the output: ") + describe(extra) + counts;
    }
    const note_record& a = input[i];
    const note_record& b = output[i];
    std::string text = "note " + std::to_string(i + 1) + counts + "\n    input:  " + describe(a) + "\n    output: " +
                       describe(b);
    // States are compared only when both records begin as the same note; for two different notes
    // the details would mislead. The stop tick is left out, so a note that merely ends elsewhere
    // still gets its state differences listed.
    if (std::tie(a.start, a.channel, a.key, a.velocity) == std::tie(b.start, b.channel, b.key, b.velocity)) {
        const std::string at_start = state_difference(a.at_start, b.at_start);
        const std::string at_stop = state_difference(a.at_stop, b.at_stop);
        if (!at_start.empty()) text += "\n    at its start:" + at_start;
        if (!at_stop.empty()) text += "\n    at its stop:" + at_stop;
    }
    return text;
}

}  // namespace kt
