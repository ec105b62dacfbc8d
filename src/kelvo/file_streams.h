// The core's byte sources and sinks over the run's files, and its
// temporaries as files of their own: every failure is a checked file
// operation's, and the temporaries are the records the clean-up removes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fileio/file_record.h"
#include "filters/song_run.h"
#include "smf/byte_io.h"

namespace kelvo {

class file_source final : public smf::byte_source {
public:
    explicit file_source(fileio::file_record& file);
    std::span<const std::uint8_t> next() override;
    bool can_seek() const override { return seekable_; }
    void seek(std::uint64_t position) override;

private:
    fileio::file_record& file_;
    std::unique_ptr<std::uint8_t[]> block_;
    bool seekable_;
};

// Gathers small chunks into writes of some 64 KiB; flush() before the file
// is used otherwise.
class file_sink final : public smf::byte_sink {
public:
    explicit file_sink(fileio::file_record& file) : file_(file) {}
    void write(const std::uint8_t* bytes, std::size_t count) override;
    void patch(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) override;
    void rewind() override;
    void flush();

private:
    fileio::file_record& file_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t size_ = 0;
};

// Each temporary a file made exclusively, owner-only, in the directory of
// temporary files.
class file_scratch final : public filters::scratch_space {
public:
    filters::temporary& open(filters::stage_store store) override;
    void close(filters::stage_store store) override;

private:
    class file_store;
    std::shared_ptr<file_store> stores_[3];
};

}  // namespace kelvo
