/*
 * Writes the track in memory as one chunk and empties its list on the way. A chunk_writer puts out
 * the tag and a provisional length, then each event as a delta time and its bytes, and finish()
 * closes the track and fills in the length. An empty track may instead be left out, which lowers
 * the track count in the file's header.
 */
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
    // The header is already in the file, so its count is overwritten in place and writing resumes
    // where it stood. With three tracks announced and one dropped, it then says two.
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

chunk_writer::chunk_writer() {
    ++header.tracks_written;
    kelvo::console_print("\rWriting - Track %02d", static_cast<int>(header.tracks_written));
    write_tag("MTrk");
    length_position_ = fileio::file_tell(*stream.writing_file);
    // Holds the place of the length, which is known only in finish().
    write_u32(0);
    // Cleared after the tag and length, which do not belong to the chunk's length.
    stream.chunk_written = 0;
}

void chunk_writer::write_delta(std::int32_t time) {
    // The subtraction is unsigned, so events must come in time order: a time before the previous
    // one would wrap to a huge delta.
    const auto t = static_cast<std::uint32_t>(time);
    write_varlen(t - previous_time_);
    previous_time_ = t;
}

void chunk_writer::put(const event_node& event) {
    switch (event.status) {
        case exclusive_status:
        case f7_packet_status:
            write_delta(event.time);
            write_byte(event.status);
            write_data_block(event.data);
            // Exclusives and meta events cancel running status, so the next channel message must
            // write its status byte again.
            running_status_ = 0;
            break;
        case meta_status:
            write_delta(event.time);
            write_byte(meta_status);
            write_byte(event.data1);
            write_data_block(event.data);
            running_status_ = 0;
            break;
        default:
            put_channel_message(event.time, event.status, event.data1, event.data2);
    }
}

void chunk_writer::put_channel_message(std::int32_t time, std::uint8_t status, std::uint8_t data1,
                                       std::uint8_t data2) {
    const int count = data_byte_count(status);
    if (count == 0) {
        kelvo::fatal_exit(2, "error: internal error.\n");
    }
    write_delta(time);
    // A repeated status is left out: 90 3C 40 followed by 90 3E 40 writes only 3E 40 for the
    // second, after its delta.
    if (status != running_status_) {
        write_byte(status);
    }
    write_byte(data1);
    if (count == 2) {
        write_byte(data2);
    }
    running_status_ = status;
}

void chunk_writer::finish(std::int32_t end_time) {
    const auto end = static_cast<std::uint32_t>(end_time);
    // An end time at or before the last event gives a delta of 0. With the last event at 480 and
    // an end time of 960 the delta is 480.
    write_varlen(end > previous_time_ ? end - previous_time_ : 0);
    write_byte(meta_status);
    write_byte(end_of_track);
    write_varlen(0);

    fileio::file_record& file = *stream.writing_file;
    // Taken before the length is written back, so that those four bytes cannot count.
    const std::uint32_t length = stream.chunk_written;
    const auto end_position = fileio::file_tell(file);
    fileio::file_seek(file, length_position_);
    write_u32(length);
    fileio::file_seek(file, end_position);
}

void write_track() {
    event_list& events = track.events;
    // The last track stays when every other one went: a file without a
    // track is no song, and kelvo itself refuses one.
    if (kelvo::options.Et != 0 && events.empty() && header.tracks_to_write > 1) {
        drop_empty_track();
        return;
    }
    chunk_writer chunk;
    // Each event is freed as soon as it is written.
    for (; !events.empty(); events.drop_first()) {
        chunk.put(*events.first());
    }
    // Needed even when no event was written, since check_end_of_track took the end-of-track off
    // the list.
    chunk.finish(track.end_time);
}

}  // namespace smfio
