// A readable builder of Standard MIDI File bytes for tests, with escape
// hatches for broken files.
//
//   smf(1, 480).track({delta(0), on(9, 36, 100), delta(120), off(9, 36), delta(0), eot()}).bytes()
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

using bytes = std::vector<std::uint8_t>;

// One piece of a track chunk's data: the bytes it stands for.
struct item {
    bytes data;
};

bytes varlen(std::uint32_t value);  // SMF variable-length quantity
item delta(std::uint32_t ticks);
item on(int channel, int key, int velocity);               // 9n kk vv
item off(int channel, int key, int velocity = 0x40);       // 8n kk vv
item cc(int channel, int controller, int value);           // Bn cc vv
item program(int channel, int number);                     // Cn pp
item pressure(int channel, int value);                     // Dn vv
item bend(int channel, int value);                         // En ll mm, value 0..16383
item rs(int data1, int data2);                             // data bytes under running status
item rs(int data1);
item meta(int type, const bytes& data);                    // FF tt len data
item text_meta(int type, const std::string& text);         // FF tt len text
item tempo(std::uint32_t usec_per_quarter);                // FF 51 03 tt tt tt
item eot();                                                // FF 2F 00
item sysex(const bytes& data);                             // F0 len data
item f7_packet(const bytes& data);                         // F7 len data
item raw(const bytes& data);                               // the bytes as they are

class smf {
public:
    explicit smf(int format = 1, int division = 480);

    // An "MTrk" chunk whose length is computed from its items.
    smf& track(const std::vector<item>& items);
    // A chunk of any type with the given data.
    smf& chunk(const std::string& tag, const bytes& data);
    // Overrides the length field of the chunk added last.
    smf& raw_length(std::uint32_t length);
    // Overrides the header's track count (default: the number of "MTrk"
    // chunks added with track()).
    smf& tracks_field(std::uint16_t count);
    // Overrides the header's length field and adds surplus bytes after the
    // six standard ones.
    smf& header_length(std::uint32_t length, const bytes& surplus = {});
    // Puts a 128-byte MacBinary header of the given file type in front.
    smf& macbinary(const std::string& type = "Midi");
    // Bytes after the last chunk.
    smf& trailing(const bytes& data);

    kt::bytes bytes() const;

private:
    struct chunk_data {
        std::string tag;
        kt::bytes data;
        bool length_overridden = false;
        std::uint32_t length = 0;
    };
    int format_;
    int division_;
    std::vector<chunk_data> chunks_;
    int track_chunks_ = 0;
    bool tracks_overridden_ = false;
    std::uint16_t tracks_ = 0;
    bool header_length_overridden_ = false;
    std::uint32_t header_length_ = 6;
    kt::bytes header_surplus_;
    bool macbinary_ = false;
    std::string macbinary_type_;
    kt::bytes trailing_;
};

// A file's bytes as text, and text as bytes.
std::string text(const bytes& data);
bytes as_bytes(const std::string& text);
// "4D 54 68 64" for failure messages.
std::string hex(const bytes& data);

}  // namespace kt
