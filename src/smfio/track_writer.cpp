#include "smfio/track_writer.h"

#include "kelvo/messages.h"
#include "kelvo/options.h"
#include "kelvo/run_state.h"
#include "smfio/byte_stream.h"
#include "smfio/event_list.h"
#include "smfio/header.h"
#include "smfio/midi.h"
#include "smfio/time_maps.h"

namespace smfio {

namespace {

void drop_empty_track() {
    kelvo::log_print("track truncated\n");
    if (kelvo::run.pass_number == 1) {
        note_dropped_track(kelvo::run.current_track);
    }
    fileio::file_record& file = *stream.writing_file;
    const auto position = fileio::file_tell(file);
    fileio::file_seek(file, track_count_offset);
    --header.tracks_to_write;
    write_u16(header.tracks_to_write);
    fileio::file_seek(file, position);
}

void write_data_block(const data_block& data) {
    write_varlen(data.length);
    for (std::uint32_t i = 0; i < data.length; ++i) {
        write_byte(data.bytes[i]);
    }
}

}  // namespace

void write_track() {
    event_list& events = track.events;
    // The last track stays when every other one went: a file without a
    // track is no song, and kelvo itself refuses one.
    if (kelvo::options.Et != 0 && events.empty() && header.tracks_to_write > 1) {
        drop_empty_track();
        return;
    }
    ++header.tracks_written;
    kelvo::console_print("\rWriting - Track %02d", static_cast<int>(header.tracks_written));
    fileio::file_record& file = *stream.writing_file;
    write_tag("MTrk");
    const auto length_position = fileio::file_tell(file);
    write_u32(0);
    stream.chunk_written = 0;

    std::uint32_t running_status = 0;
    std::uint32_t previous_time = 0;
    // Each event is freed as soon as it is written.
    for (; !events.empty(); events.drop_first()) {
        const event_node* event = events.first();
        const auto time = static_cast<std::uint32_t>(event->time);
        write_varlen(time - previous_time);
        previous_time = time;
        switch (event->status) {
            case exclusive_status:
            case f7_packet_status:
                write_byte(event->status);
                write_data_block(event->data);
                running_status = 0;
                break;
            case meta_status:
                write_byte(meta_status);
                write_byte(event->data1);
                write_data_block(event->data);
                running_status = 0;
                break;
            default: {
                const int count = data_byte_count(event->status);
                if (count == 0) {
                    kelvo::fatal_exit(2, "error: internal error.\n");
                }
                if (event->status != running_status) {
                    write_byte(event->status);
                }
                write_byte(event->data1);
                if (count == 2) {
                    write_byte(event->data2);
                }
                running_status = event->status;
            }
        }
    }

    write_varlen(0);
    write_byte(meta_status);
    write_byte(end_of_track);
    write_varlen(0);

    const std::uint32_t length = stream.chunk_written;
    const auto end_position = fileio::file_tell(file);
    fileio::file_seek(file, length_position);
    write_u32(length);
    fileio::file_seek(file, end_position);
}

}  // namespace smfio
