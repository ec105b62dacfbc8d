// Where the core's bytes come from and go to: small interfaces, with the
// implementations that hold a song in memory.  The command line adds the
// ones over files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smf {

class byte_source {
public:
    virtual ~byte_source() = default;
    // The next bytes, empty at the end; valid until the next call.
    virtual std::span<const std::uint8_t> next() = 0;
    // Whether seek works: files the run made, memory.  A pipe reads once.
    virtual bool can_seek() const = 0;
    // Reads on from `position`, counted from the source's start.
    virtual void seek(std::uint64_t position) = 0;
};

class byte_sink {
public:
    virtual ~byte_sink() = default;
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Overwrites bytes already written at `position` from the start; the
    // next write goes on at the end.
    virtual void patch(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) = 0;
    // Drops everything written: the next write goes at the start.  A run
    // that is made again from a mended song writes the output anew.
    virtual void rewind() = 0;
};

class memory_source final : public byte_source {
public:
    explicit memory_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> next() override {
        const auto rest = bytes_.subspan(position_);
        position_ = bytes_.size();
        return rest;
    }
    bool can_seek() const override { return true; }
    void seek(std::uint64_t position) override {
        position_ = position < bytes_.size() ? static_cast<std::size_t>(position) : bytes_.size();
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class memory_sink final : public byte_sink {
public:
    explicit memory_sink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void write(const std::uint8_t* bytes, std::size_t count) override { bytes_.insert(bytes_.end(), bytes, bytes + count); }
    void patch(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) override {
        for (std::size_t i = 0; i < count && position + i < bytes_.size(); ++i) {
            bytes_[static_cast<std::size_t>(position + i)] = bytes[i];
        }
    }
    void rewind() override { bytes_.clear(); }

private:
    std::vector<std::uint8_t>& bytes_;
};

}  // namespace smf
