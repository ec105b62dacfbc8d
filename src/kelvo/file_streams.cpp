/*
 * Reads and writes the run's files in blocks of 64 KiB and turns three of the file records into
 * temporaries for the core. A temporary is filled through its sink; asking for its source flushes
 * that sink and goes back to the start, so writing comes first and reading after. Both work on one
 * record and so share one file position.
 */
#include "kelvo/file_streams.h"

#include <optional>

#include "kelvo/file_names.h"
#include "platform/files.h"

namespace kelvo {

namespace {

constexpr std::size_t block_size = 64 * 1024;

}  // namespace

file_source::file_source(fileio::file_record& file)
    : file_(file),
      block_(new std::uint8_t[block_size]),
      seekable_(platform::identity_of(file.stream).regular) {}

// The span points into the one block, so the next call overwrites what an earlier one returned.
std::span<const std::uint8_t> file_source::next() {
    return {block_.get(), fileio::file_read(file_, block_.get(), block_size)};
}

void file_source::seek(std::uint64_t position) { fileio::file_seek_through(file_, position); }

void file_sink::write(const std::uint8_t* bytes, std::size_t count) {
    size_ += count;
    // This also empties the buffer ahead of a large chunk, which keeps the bytes in order: with 10
    // bytes gathered and 65536 arriving, the 10 go out first.
    if (pending_.size() + count > block_size) {
        flush();
    }
    // A large chunk goes out as it is, past the gathering buffer.
    if (count >= block_size) {
        fileio::file_write(file_, bytes, count);
        return;
    }
    pending_.insert(pending_.end(), bytes, bytes + count);
}

void file_sink::flush() {
    fileio::file_write(file_, pending_.data(), pending_.size());
    pending_.clear();
}

void file_sink::patch(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) {
    flush();
    fileio::file_seek_through(file_, position);
    fileio::file_write(file_, bytes, count);
    // After the flush size_ is the end of the file, where the next write belongs. A patch must lie
    // within what was written, as size_ does not grow here.
    fileio::file_seek_through(file_, size_);
}

void file_sink::rewind() {
    pending_.clear();
    size_ = 0;
    fileio::file_truncate(file_, 0);
}

class file_scratch::file_store final : public filters::temporary {
public:
    explicit file_store(fileio::file_record& record) : record_(record), sink_(record) {
        fileio::file_open_temp(record_, temp_directory());
    }
    smf::byte_sink& sink() override { return sink_; }
    smf::byte_source& source() override {
        sink_.flush();
        fileio::file_seek_through(record_, 0);
        // Each call makes a new source and destroys the one handed out before.
        source_.emplace(record_);
        return *source_;
    }
    void remove() {
        fileio::file_close(record_);
        fileio::file_remove_created(record_);
    }

private:
    fileio::file_record& record_;
    file_sink sink_;
    std::optional<file_source> source_;
};

namespace {

fileio::file_record& record_of(filters::stage_store store) {
    auto& f = fileio::files;
    switch (store) {
        case filters::stage_store::spool:
            return f.spool_file;
        case filters::stage_store::split:
            return f.split_file;
        case filters::stage_store::passes:
            break;
    }
    return f.temp_file;
}

}  // namespace

filters::temporary& file_scratch::open(filters::stage_store store) {
    auto& slot = stores_[static_cast<int>(store)];
    slot = std::make_shared<file_scratch::file_store>(record_of(store));
    return *slot;
}

void file_scratch::close(filters::stage_store store) {
    auto& slot = stores_[static_cast<int>(store)];
    if (slot) {
        slot->remove();
        slot.reset();
    }
}

}  // namespace kelvo
