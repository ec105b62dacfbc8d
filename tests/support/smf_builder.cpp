/*
 * Builds the bytes of a MIDI file from small pieces. Functions such as on and meta give an item,
 * the finished bytes of one event, and smf::track strings items together into a chunk. Class smf
 * only gathers chunks and overrides; nothing is laid out until bytes() writes the header, the
 * chunks and the trailing data in file order. Field values are mostly cut to their width and not
 * checked.
 */
#include "support/smf_builder.h"

#include <cstdio>
#include <stdexcept>

namespace kt {

namespace {

std::uint8_t byte_of(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Writes the low `width` bytes of the value, highest first, and drops what lies above them: 500000
// in three bytes gives 07 A1 20.
void put_be(bytes& out, std::uint32_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

void append(bytes& out, const bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

item with_length(std::initializer_list<std::uint8_t> head, const bytes& data) {
    item it{bytes(head)};
    append(it.data, varlen(static_cast<std::uint32_t>(data.size())));
    append(it.data, data);
    return it;
}

}  // namespace

bytes varlen(std::uint32_t value) {
    // Groups of seven bits, most significant first; values above 2^28-1 take
    // a fifth byte, which tests of large times need.
    bytes groups;
    // The lowest group ends the number, so its top bit stays clear; it is pushed even for 0, which
    // thus takes one byte. 200 pushes 48 and then 81 (hex), and reversed becomes 81 48.
    groups.push_back(static_cast<std::uint8_t>(value & 0x7Fu));
    value >>= 7;
    while (value != 0) {
        groups.push_back(static_cast<std::uint8_t>((value & 0x7Fu) | 0x80u));
        value >>= 7;
    }
    return bytes(groups.rbegin(), groups.rend());
}

item delta(std::uint32_t ticks) { return item{varlen(ticks)}; }

// The channel is cut to four bits, so 16 wraps to 0, but key and velocity keep eight: a value from
// 128 to 255 goes out with its top bit set.
item on(int channel, int key, int velocity) {
    return item{{byte_of(0x90 | (channel & 0x0F)), byte_of(key), byte_of(velocity)}};
}

item off(int channel, int key, int velocity) {
    return item{{byte_of(0x80 | (channel & 0x0F)), byte_of(key), byte_of(velocity)}};
}

item cc(int channel, int controller, int value) {
    return item{{byte_of(0xB0 | (channel & 0x0F)), byte_of(controller), byte_of(value)}};
}

item program(int channel, int number) {
    return item{{byte_of(0xC0 | (channel & 0x0F)), byte_of(number)}};
}

item pressure(int channel, int value) {
    return item{{byte_of(0xD0 | (channel & 0x0F)), byte_of(value)}};
}

item bend(int channel, int value) {
    // The low seven bits come first: 8192, the centre, gives 00 40.
    return item{{byte_of(0xE0 | (channel & 0x0F)), byte_of(value & 0x7F), byte_of((value >> 7) & 0x7F)}};
}

// Without a status byte of its own, this needs a channel message before it in the track, with no
// exclusive or meta event in between, or read_smf throws.
item rs(int data1, int data2) { return item{{byte_of(data1), byte_of(data2)}}; }

item rs(int data1) { return item{{byte_of(data1)}}; }

item meta(int type, const bytes& data) { return with_length({0xFF, byte_of(type)}, data); }

item text_meta(int type, const std::string& text) { return meta(type, as_bytes(text)); }

item tempo(std::uint32_t usec_per_quarter) {
    bytes data;
    put_be(data, usec_per_quarter, 3);
    return meta(0x51, data);
}

item eot() { return item{{0xFF, 0x2F, 0x00}}; }

item sysex(const bytes& data) { return with_length({0xF0}, data); }

item f7_packet(const bytes& data) { return with_length({0xF7}, data); }

item raw(const bytes& data) { return item{data}; }

smf::smf(int format, int division) : format_(format), division_(division) {}

// Adds no end-of-track of its own; the items must end with eot() where one is wanted.
smf& smf::track(const std::vector<item>& items) {
    chunk_data c;
    c.tag = "MTrk";
    for (const auto& it : items) append(c.data, it.data);
    chunks_.push_back(std::move(c));
    ++track_chunks_;
    return *this;
}

smf& smf::chunk(const std::string& tag, const kt::bytes& data) {
    if (tag.size() != 4) throw std::invalid_argument("chunk tag must have 4 characters: " + tag);
    chunks_.push_back(chunk_data{tag, data, false, 0});
    if (tag == "MTrk") ++track_chunks_;
    return *this;
}

// Changes only the number written; the chunk's data still goes out whole.
smf& smf::raw_length(std::uint32_t length) {
    if (chunks_.empty()) throw std::logic_error("raw_length without a chunk");
    chunks_.back().length_overridden = true;
    chunks_.back().length = length;
    return *this;
}

smf& smf::tracks_field(std::uint16_t count) {
    tracks_overridden_ = true;
    tracks_ = count;
    return *this;
}

// The two are independent: surplus bytes do not raise the length, so a consistent header with two
// of them needs a length of 8.
smf& smf::header_length(std::uint32_t length, const kt::bytes& surplus) {
    header_length_overridden_ = true;
    header_length_ = length;
    header_surplus_ = surplus;
    return *this;
}

smf& smf::macbinary(const std::string& type) {
    macbinary_ = true;
    macbinary_type_ = type;
    return *this;
}

smf& smf::trailing(const kt::bytes& data) {
    trailing_ = data;
    return *this;
}

kt::bytes smf::bytes() const {
    kt::bytes out;
    if (macbinary_) {
        // Only the file type at offsets 65..68 matters to a reader; the
        // rest looks like a plausible header (version 0, a short name).
        kt::bytes mac(128, 0);
        const std::string name = "song";
        mac[1] = static_cast<std::uint8_t>(name.size());
        for (std::size_t i = 0; i < name.size(); ++i) mac[2 + i] = static_cast<std::uint8_t>(name[i]);
        // A type shorter than four characters leaves zeros, and a longer one is cut.
        for (std::size_t i = 0; i < 4 && i < macbinary_type_.size(); ++i)
            mac[65 + i] = static_cast<std::uint8_t>(macbinary_type_[i]);
        append(out, mac);
    }
    append(out, as_bytes("MThd"));
    put_be(out, header_length_overridden_ ? header_length_ : 6u, 4);
    put_be(out, static_cast<std::uint32_t>(format_), 2);
    put_be(out, tracks_overridden_ ? tracks_ : static_cast<std::uint32_t>(track_chunks_), 2);
    // Only the low 16 bits are kept, so a division of -1 comes out as FF FF.
    put_be(out, static_cast<std::uint32_t>(division_), 2);
    append(out, header_surplus_);
    for (const auto& c : chunks_) {
        append(out, as_bytes(c.tag));
        put_be(out, c.length_overridden ? c.length : static_cast<std::uint32_t>(c.data.size()), 4);
        append(out, c.data);
    }
    append(out, trailing_);
    return out;
}

std::string text(const bytes& data) { return std::string(data.begin(), data.end()); }

bytes as_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

std::string hex(const bytes& data) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        if (i != 0) out += ' ';
        out += buf;
    }
    return out;
}

}  // namespace kt
